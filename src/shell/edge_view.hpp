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

#include "assets/asset_table.hpp"
#include "base/result.hpp"
#include "page_link/answer_bodies.hpp"
#include "shell/page_engine.hpp"

namespace kelti::shell {

// The loader that wx loads lies beside the program; without it wx would report a missing
// runtime, which is not what is wrong when the program was started from inside its zip.
Done check_edge_loader();

// Whether WebView2 makes an environment for the data folder, waited for at most `bound`
// by pumping this thread's messages. Run before the window exists: wx makes its own
// environment only after this one was made.
Done check_edge_environment(const wxString& data_folder, std::chrono::milliseconds bound);

// Once wx's backend exists: the view's settings, the origin, the message handler, the
// page's scripts, then the console. Fails with the reason when the view refuses a step.
Done start_edge_page(wxWebView& view, assets::AssetStore& assets,
                     std::shared_ptr<page_link::AnswerBodies> bodies, const PageSetup& page,
                     const std::string& start_url);

// The installed runtime's version as the loader reports it, or "(version unknown)".
std::string edge_runtime_version();

// Runs a script in the view's page without wx's eval() wrapper.
void run_edge_script(wxWebView& view, const std::string& script);

}  // namespace kelti::shell

#endif
