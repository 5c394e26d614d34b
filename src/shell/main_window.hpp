// The one window: a frame holding the web view that shows the console. What differs between
// the web views is the engine's (page_engine.hpp); the window is the same on every system.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include <memory>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"
#include "bridge/dispatcher.hpp"
#include "page_link/answer_bodies.hpp"
#include "shell/answer_delivery.hpp"
#include "shell/page_engine.hpp"

namespace kelti::shell {

class MainWindow : public wxFrame {
 public:
  // Test builds add scripts of their own: `early_script` before the page's bridge,
  // `extra_script` after the page has loaded.
  MainWindow(assets::AssetStore& assets, bridge::Dispatcher& dispatcher,
             const std::string& extra_script = {}, const std::string& early_script = {});
  ~MainWindow() override;

 private:
  // A message of the page, from the document at `source`.
  void take_page_message(const std::string& source, PageMessageRead read);
  void on_navigating(wxWebViewEvent& event);
  void on_loaded(wxWebViewEvent& event);
  void confirm(const std::string& token, std::int64_t id, const std::string& message);
  // The save dialog for the support file; on "Save" the file is composed and written on a
  // call's thread, and the call answered with its path.
  void save_support_file(const std::string& token, std::int64_t id);
  // The console has not come up within its bound: a white window is no way to end.
  void on_start_deadline(wxTimerEvent& event);

  bridge::Dispatcher& dispatcher_;
  // Shared with the calls in flight, whose answers may come after the window has gone.
  std::shared_ptr<page_link::AnswerBodies> bodies_ = std::make_shared<page_link::AnswerBodies>();
  std::shared_ptr<AnswerDelivery> delivery_ = std::make_shared<AnswerDelivery>();
  std::shared_ptr<PageEngine> engine_;
  wxWebView* web_view_ = nullptr;
  bool console_shown_ = false;
  wxTimer start_deadline_;
};

// How long the web view and the console may take to come up before the program gives up
// with its report.
inline constexpr int kConsoleStartSeconds = 20;

}  // namespace kelti::shell
