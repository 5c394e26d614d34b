// The console in Edge's WebView2: the view is created without a page; once wx has made its
// backend, the view is set up on WebView2's own interfaces (edge_view.hpp) and opens the
// console once. The origin is served through WebView2's request event; large answers are
// fetched bodies.
#include <wx/iconbndl.h>
#include <wx/timer.h>

#include <memory>
#include <utility>

#include "page_link/app_origin.hpp"
#include "shell/edge_view.hpp"
#include "shell/page_engine.hpp"

namespace kelti::shell {

namespace {

class EdgeEngine final : public PageEngine {
 public:
  EdgeEngine(assets::AssetStore& assets, std::shared_ptr<page_link::AnswerBodies> bodies)
      : assets_(assets), bodies_(std::move(bodies)) {}

  Result<wxWebView*> create_view(wxWindow* parent) override {
    view_ = wxWebView::New(wxWebViewBackendEdge);
    // No URL: wx would open it as soon as its backend exists, before the origin is served
    // and the page's scripts are in place.
    if (!view_->Create(parent, wxID_ANY, wxString()))
      return fail("the web view could not be created");
    return view_;
  }

  // wx makes the backend after Create() has returned and tells nobody: it is looked for.
  void start(PageSetup page) override {
    page_ = std::move(page);
    backend_check_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { start_when_backend_exists(); });
    backend_check_.Start(50);
  }

  bool shows_before_console(std::string_view) const override { return false; }

  void run_script(const std::string& script) override { run_edge_script(*view_, script); }

  std::optional<std::function<void()>> large_answer_step(const std::string&, std::int64_t,
                                                         bridge::Outcome&) override {
    return std::nullopt;
  }

  void close() override { backend_check_.Stop(); }

 private:
  void start_when_backend_exists() {
    if (view_->GetNativeBackend() == nullptr)
      return;
    backend_check_.Stop();
    if (auto started = start_edge_page(*view_, assets_, bodies_, page_, page_link::start_url());
        !started)
      page_.on_failure(started.error());
  }

  assets::AssetStore& assets_;
  std::shared_ptr<page_link::AnswerBodies> bodies_;
  wxWebView* view_ = nullptr;
  PageSetup page_;
  wxTimer backend_check_;
};

}  // namespace

std::shared_ptr<PageEngine> make_page_engine(assets::AssetStore& assets,
                                             std::shared_ptr<page_link::AnswerBodies> bodies) {
  return std::make_shared<EdgeEngine>(assets, std::move(bodies));
}

void set_window_icon(wxTopLevelWindow& window) {
  // Every size of the program's own icon, for the title bar, the taskbar and Alt+Tab.
  window.SetIcons(wxIconBundle("AAA_KELTI_TOOL", nullptr));
}

const char* web_view_backend() {
  return wxWebViewBackendEdge;
}

std::string web_engine_description() {
  return "Microsoft Edge WebView2 " + edge_runtime_version();
}

}  // namespace kelti::shell
