// What differs between the web views the console is shown in, behind one small interface:
// WebKitGTK (webkit_engine.cpp) and Edge's WebView2 (edge_engine.cpp), one of which the build
// links. The window itself is the same on both.
#pragma once

#include <wx/toplevel.h>
#include <wx/webview.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"
#include "base/result.hpp"
#include "bridge/command.hpp"
#include "bridge/wire.hpp"
#include "page_link/answer_bodies.hpp"

namespace kelti::shell {

using PageMessageRead = Result<bridge::wire::PageMessage, bridge::wire::UnreadMessage>;

// The console's page as the window gives it to the engine.
struct PageSetup {
  // Run as each document starts, in this order, before the page's own scripts.
  std::vector<std::string> scripts;
  // A message of the page (window's thread): the URL of the document that sent it, and the
  // call as read.
  std::function<void(const std::string& source, PageMessageRead message)> on_message;
  // A step of the start that failed after start() returned (window's thread).
  std::function<void(const std::string& reason)> on_failure;
};

class PageEngine {
 public:
  virtual ~PageEngine() = default;

  // Makes the web view in `parent`, serving the console's origin; fails with the reason.
  virtual Result<wxWebView*> create_view(wxWindow* parent) = 0;
  // Starts the page in the view made: its scripts and messages, then the console, at once or
  // once the engine's own backend exists.
  virtual void start(PageSetup page) = 0;
  // Whether the view may show `url` before the console (the empty page WebKitGTK starts on).
  virtual bool shows_before_console(std::string_view url) const = 0;
  // Runs a script in the page without wx's eval() wrapper, which the page's policy refuses
  // (window's thread).
  virtual void run_script(const std::string& script) = 0;
  // On a call's thread: the step, to run on the window's thread, that hands a large answer to
  // the page through the engine's own path; nothing when the engine has none for this
  // answer, which then goes as a script or a fetched body.
  virtual std::optional<std::function<void()>> large_answer_step(const std::string& token,
                                                                 std::int64_t id,
                                                                 bridge::Outcome& answer) = 0;
  // The window is closing (window's thread): the engine lets go of the view, which goes
  // with the window. Calls in flight may still hold the engine.
  virtual void close() = 0;
};

// The engine the program is built with. Large answers it does not take are kept in `bodies`.
std::shared_ptr<PageEngine> make_page_engine(assets::AssetStore& assets,
                                             std::shared_ptr<page_link::AnswerBodies> bodies);

// The window's icon from the program's own resources, where the system keeps icons there
// (Windows); elsewhere the desktop entry gives it.
void set_window_icon(wxTopLevelWindow& window);

// The web view's engine, asked for by name: WebKitGTK, or Edge (WebView2) on Windows, never
// a fallback such as Internet Explorer.
const char* web_view_backend();

// The web engine by name and version, for the diagnostic log and the support file:
// "WebKitGTK 2.46.5", "Microsoft Edge WebView2 131.0.2903.70".
std::string web_engine_description();

}  // namespace kelti::shell
