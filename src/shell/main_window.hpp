// The one window: a frame holding the web view that shows the console.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "assets/asset_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/wire.hpp"
#include "shell/answer_bodies.hpp"
#if defined(__WXGTK__)
#include "shell/page_extension_link.hpp"
#include "shell/webkit_view.hpp"
#endif

namespace kelti::shell {
class PageExtensionLink;
}

namespace kelti::shell {

class MainWindow : public wxFrame {
 public:
  // Test builds add scripts of their own: `early_script` before the page's bridge,
  // `extra_script` after the page has loaded.
  MainWindow(assets::AssetStore& assets, bridge::Dispatcher& dispatcher,
             const std::string& extra_script = {}, const std::string& early_script = {});
  ~MainWindow() override;

  // Runs on the UI thread; safe to call after the window is gone (does nothing then).
  void run_in_page(const std::string& script);
#if defined(__WXGTK__)
  // Runs on the UI thread: hands a large answer to the page's helper in the web process.
  void send_sealed_answer(const std::string& token, std::int64_t id, bool ok,
                          bridge::wire::BodyKind kind, const SealedAnswer& bytes);
#endif

 private:
  using MessageRead = std::variant<bridge::wire::PageMessage, bridge::wire::UnreadMessage>;

  // A message of the page, from the document at `source`.
  void take_page_message(const std::string& source, MessageRead read);
  void on_navigating(wxWebViewEvent& event);
  void on_loaded(wxWebViewEvent& event);
  void load_console();
  void confirm(const std::string& token, std::int64_t id, const std::string& message);
#if defined(__WXMSW__)
  // Edge makes its backend after Create() returns; the console starts once it is there.
  void on_backend_check(wxTimerEvent& event);
#endif
  // The console has not come up within its bound: a white window is no way to end.
  void on_start_deadline(wxTimerEvent& event);

  assets::AssetStore& assets_;
  bridge::Dispatcher& dispatcher_;
  // Shared with the calls in flight, whose answers may come after the window has gone.
  std::shared_ptr<AnswerBodies> bodies_ = std::make_shared<AnswerBodies>();
  // The page's helper in the web process, where there is one (WebKitGTK); shared with the
  // calls in flight, which hand their large answers to it.
#if defined(__WXGTK__)
  std::shared_ptr<PageExtensionLink> extension_ = std::make_shared<PageExtensionLink>();
#else
  std::shared_ptr<PageExtensionLink> extension_;
#endif
  wxWebView* web_view_ = nullptr;
#if defined(__WXGTK__)
  std::unique_ptr<WebKitMessages> messages_;
#endif
  // The page's scripts, run as each document starts.
  std::vector<std::string> page_scripts_;
  bool console_shown_ = false;
  wxTimer start_deadline_;
#if defined(__WXMSW__)
  wxTimer backend_check_;
#endif
};

// How long the web view and the console may take to come up before the program gives up
// with its report.
inline constexpr int kConsoleStartSeconds = 20;

// The web view's engine, asked for by name: WebKitGTK, or Edge (WebView2) on Windows, never
// a fallback such as Internet Explorer.
const char* web_view_backend();

// Starts the answer path: answers from any thread are handed to the UI thread and run in
// the window's page. After stop(), answers are dropped without touching wx.
void start_answer_delivery(MainWindow* window);
void stop_answer_delivery();

}  // namespace kelti::shell
