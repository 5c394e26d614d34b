// Edge (WebView2) under wx's backend: the checks before the window, and what the console
// needs of the view that wx 3.2 leaves out or gets wrong, done on WebView2's own
// interfaces. wx 3.2 dereferences the environment of a failed creation, reports a failed
// controller only in its log, decodes page messages with a faulty JSON reader, and leaves
// the browser's keys (reload, print, find) and its context menu on.
#pragma once

#ifdef _WIN32

#include <wx/webview.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "assets/asset_table.hpp"
#include "base/result.hpp"
#include "bridge/wire.hpp"
#include "shell/answer_bodies.hpp"

namespace kelti::shell {

// The loader that wx loads lies beside the program; without it wx would report a missing
// runtime, which is not what is wrong when the program was started from inside its zip.
Done check_edge_loader();

// Whether WebView2 makes an environment for the data folder, waited for at most `bound`
// by pumping this thread's messages. Run before the window exists: wx makes its own
// environment only after this one was made.
Done check_edge_environment(const wxString& data_folder, std::chrono::milliseconds bound);

using PageMessageRead = std::variant<bridge::wire::PageMessage, bridge::wire::UnreadMessage>;

struct EdgePage {
  // Run as each document starts, in this order, before the page's own scripts.
  std::vector<std::string> scripts;
  // Where the console starts, navigated to once the scripts are in place.
  std::string start_url;
  // A message of the page: the URL of the document that sent it, and the call as read.
  std::function<void(const std::string& source, PageMessageRead message)> on_message;
  // A step that failed after start_edge_page returned.
  std::function<void(const std::string& reason)> on_failure;
};

// Once wx's backend exists: the view's settings, the origin, the message handler, the
// page's scripts, then the console. Fails with the reason when the view refuses a step.
Done start_edge_page(wxWebView& view, assets::AssetStore& assets,
                     std::shared_ptr<AnswerBodies> bodies, EdgePage page);

// Runs a script in the view's page without wx's eval() wrapper.
void run_edge_script(wxWebView& view, const std::string& script);

}  // namespace kelti::shell

#endif
