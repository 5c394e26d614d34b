// WebKitGTK under wx's backend: what the console needs of the view that wx leaves out.
#pragma once

#if defined(__WXGTK__)

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/page_engine.hpp"

namespace kelti::shell {

// The page's messages to the handler `kelti`, received through WebKit's own signal: the
// message's length and its Unicode are checked on the script value before its text is
// copied out of it (wx copies every message whole, a 60 MiB one too, before anyone can
// look at its size). Receives for as long as it lives.
class WebKitMessages {
 public:
  using Receive = std::function<void(const std::string& source, PageMessageRead message)>;
  WebKitMessages(WebKitWebView* view, Receive receive);
  ~WebKitMessages();
  WebKitMessages(const WebKitMessages&) = delete;
  WebKitMessages& operator=(const WebKitMessages&) = delete;

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

  WebKitWebView* view_;
  WebKitUserContentManager* manager_;
  Receive receive_;
};

// The context menu offers what a form needs (cut, copy, paste, select all), none of a
// browser's (back, forward, stop, reload).
void keep_form_context_menu(WebKitWebView* view);

}  // namespace kelti::shell

#endif
