// The console in WebKitGTK: the origin through WebKit's own scheme, the page's messages
// through WebKit's own handler, and large answers through the program's helper in the web
// process where the page has it.
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "diagnostics/diagnostic_log.hpp"
#include "page_link/app_origin.hpp"
#include "page_link/sealed_answer.hpp"
#include "shell/origin_server.hpp"
#include "shell/page_engine.hpp"
#include "shell/page_extension_link.hpp"
#include "shell/webkit_view.hpp"

namespace kelti::shell {

namespace {

class WebKitEngine final : public PageEngine, public std::enable_shared_from_this<WebKitEngine> {
 public:
  WebKitEngine(assets::AssetStore& assets, std::shared_ptr<page_link::AnswerBodies> bodies)
      : assets_(assets), bodies_(std::move(bodies)) {}

  Result<wxWebView*> create_view(wxWindow* parent) override {
    // The order matters: an empty view, the scheme handler, then the page's scripts, and
    // only then the console; a view created with the console's URL does not always have the
    // scripts in place when the page's own run.
    view_ = wxWebView::New(wxWebViewBackendWebKit);
    // WebKit takes the scheme as it is asked to.
    (void)serve_app_origin(*view_, assets_, bodies_);
    if (!PageExtensionLink::load_into(webkit_web_context_get_default()))
      diagnostics::report(diagnostics::Level::Warning, "window",
                          "the page helper is not installed; large answers are fetched");
    if (!view_->Create(parent, wxID_ANY, "about:blank"))
      return fail("the web view could not be created");
    native_ = static_cast<WebKitWebView*>(view_->GetNativeBackend());
    extension_.watch(native_);
    g_signal_connect(native_, "web-process-terminated", G_CALLBACK(&on_process_ended), this);
    return view_;
  }

  void start(PageSetup page) override {
    messages_ = std::make_unique<WebKitMessages>(native_, std::move(page.on_message));
    keep_form_context_menu(native_);
    for (const auto& script : page.scripts)
      view_->AddUserScript(wxString::FromUTF8(script), wxWEBVIEW_INJECT_AT_DOCUMENT_START);
    view_->LoadURL(wxString::FromUTF8(page_link::start_url()));
  }

  bool shows_before_console(std::string_view url) const override { return url == "about:blank"; }

  void run_script(const std::string& script) override {
    // Handed over as it is, UTF-8 without a copy into a wide string.
    webkit_web_view_evaluate_javascript(native_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // A large answer goes to the page's helper as a sealed file when the page has the helper:
  // the page then gets its string in one step, where a fetched body crosses into the web
  // process in thousands of small messages. The file is written here, on the call's thread;
  // should that fail, the body is fetched after all.
  std::optional<std::function<void()>> large_answer_step(const std::string& token, std::int64_t id,
                                                         bridge::Outcome& answer) override {
    if (!extension_.ready())
      return std::nullopt;
    auto body = bridge::wire::large_answer_body(answer);
    if (!body)
      return std::nullopt;
    auto self = shared_from_this();
    auto sealed = page_link::SealedAnswer::write(body->bytes);
    if (!sealed) {
      diagnostics::report(diagnostics::Level::Warning, "window",
                          sealed.error() + "; the page fetches the answer instead");
      return [self, script = page_link::body_answer_script(*bodies_, token, id, answer.ok(),
                                                           std::move(*body))] {
        self->run_script(script);
      };
    }
    return [self, token, id, ok = answer.ok(), kind = body->kind,
            sealed = std::make_shared<page_link::SealedAnswer>(std::move(sealed).value())] {
      self->send_sealed_answer(token, id, ok, kind, *sealed);
    };
  }

  void close() override {
    g_signal_handlers_disconnect_by_data(native_, this);
    messages_.reset();
  }

 private:
  // The page's process ended under the view (a crash, memory pressure, a killed process):
  // the page is shown again, as browsers do; the program's side (the SSH session, every
  // lane) goes on, and answers owed to the ended page are dropped by its token. A page that
  // keeps ending is not reloaded in a loop: the technician is told once.
  static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer self) {
    auto* engine = static_cast<WebKitEngine*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "it used more memory than it may"
                          : "it was ended";
    const auto now = std::chrono::steady_clock::now();
    if (now - engine->last_end_ > kEndsApart)
      engine->ends_in_a_row_ = 0;
    engine->last_end_ = now;
    ++engine->ends_in_a_row_;
    if (engine->ends_in_a_row_ > kReloadsInARow) {
      diagnostics::report(
          diagnostics::Level::Error, "window",
          std::string("The console's page ended again (") + why + "); it is not shown again.");
      wxTheApp->CallAfter([] {
        wxMessageBox(
            "The console's page has stopped working several times in a row. Close "
            "kelti tool and start it again.",
            "keltiTool", wxOK | wxICON_ERROR);
      });
      return;
    }
    diagnostics::report(diagnostics::Level::Error, "window",
                        std::string("The console's page ended (") + why + "); it is shown again.");
    webkit_web_view_reload(view);
  }

  // Ends closer together than this count as in a row.
  static constexpr auto kEndsApart = std::chrono::seconds(60);
  static constexpr int kReloadsInARow = 2;

  void send_sealed_answer(const std::string& token, std::int64_t id, bool ok,
                          bridge::wire::BodyKind kind, const page_link::SealedAnswer& bytes) {
    if (auto sent = extension_.send(native_, token, id, ok, kind, bytes); !sent) {
      run_script(bridge::wire::answer_script(
          token, id,
          bridge::Outcome::rejection("kelti bridge: the answer could not be sent: " +
                                     sent.error())));
    }
  }

  assets::AssetStore& assets_;
  std::shared_ptr<page_link::AnswerBodies> bodies_;
  wxWebView* view_ = nullptr;
  WebKitWebView* native_ = nullptr;
  // Whether the page has the helper is read on the calls' threads.
  PageExtensionLink extension_;
  std::unique_ptr<WebKitMessages> messages_;
  std::chrono::steady_clock::time_point last_end_{};
  int ends_in_a_row_ = 0;
};

}  // namespace

std::shared_ptr<PageEngine> make_page_engine(assets::AssetStore& assets,
                                             std::shared_ptr<page_link::AnswerBodies> bodies) {
  return std::make_shared<WebKitEngine>(assets, std::move(bodies));
}

void set_window_icon(wxTopLevelWindow&) {}

const char* web_view_backend() {
  return wxWebViewBackendWebKit;
}

std::string web_engine_description() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace kelti::shell
