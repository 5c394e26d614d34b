#include "shell/main_window.hpp"

#include <wx/app.h>
#include <wx/iconbndl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <iostream>
#include <mutex>

#if defined(__WXGTK__)
#include <webkit2/webkit2.h>

#include "shell/webkit_view.hpp"
#elif defined(__WXMSW__)
#include "shell/edge_view.hpp"
#endif

#include "bridge/wire.hpp"
#include "shell/app_origin.hpp"
#include "shell/entry_point_script.hpp"
#include "shell/fatal_report.hpp"
#include "shell/origin_server.hpp"

namespace kelti::shell {

namespace {

// Answers come from worker threads. They reach wx only through CallAfter, and only while
// the application accepts them; the window pointer itself is read on the UI thread only.
std::mutex delivery_mutex;
bool delivery_open = false;
MainWindow* delivery_window = nullptr;

// `step` runs later on the UI thread with the window, if there still is one; it is copied
// with the event that carries it.
template <class Step>
void deliver(Step step) {
  std::lock_guard lock(delivery_mutex);
  if (!delivery_open)
    return;
  wxTheApp->CallAfter([step = std::move(step)] {
    if (delivery_window != nullptr)
      step(*delivery_window);
  });
}

void deliver_script(std::string script) {
  deliver([script = std::move(script)](MainWindow& window) { window.run_in_page(script); });
}

#if defined(__WXGTK__)
// A large answer goes to the page's helper as a sealed file when the page has the helper:
// the page then gets its string in one step, where a fetched body crosses into the web
// process in thousands of small messages. The file is written here, on the call's thread;
// should that fail, the body is fetched after all. False when the answer is not for the
// helper and is still the caller's to deliver.
bool deliver_through_helper(PageExtensionLink& extension, AnswerBodies& bodies,
                            const std::string& token, std::int64_t id, bridge::Outcome& answer) {
  if (!extension.ready())
    return false;
  auto body = bridge::wire::large_answer_body(answer);
  if (!body)
    return false;
  auto sealed = SealedAnswer::write(body->bytes);
  if (!sealed) {
    std::cerr << "kelti tool: " << sealed.error() << "; the page fetches the answer instead\n";
    deliver_script(body_answer_script(bodies, token, id, answer.ok(), std::move(*body)));
    return true;
  }
  deliver([token, id, ok = answer.ok(), kind = body->kind,
           sealed = std::make_shared<SealedAnswer>(std::move(sealed).value())](MainWindow& window) {
    window.send_sealed_answer(token, id, ok, kind, *sealed);
  });
  return true;
}
#endif

// Edge runs user scripts only as a document starts, so a script meant for the loaded page
// waits for it there; WebKitGTK does the same with it.
std::string after_document_loaded(const std::string& script) {
  return "(function () {\n"
         "  const run = function () {\n" +
         script +
         "\n  };\n"
         "  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', "
         "run, { once: true });\n"
         "  else run();\n"
         "})();";
}

}  // namespace

const char* web_view_backend() {
#if defined(__WXMSW__)
  return wxWebViewBackendEdge;
#else
  return wxWebViewBackendWebKit;
#endif
}

void start_answer_delivery(MainWindow* window) {
  std::lock_guard lock(delivery_mutex);
  delivery_window = window;
  delivery_open = true;
}

void stop_answer_delivery() {
  std::lock_guard lock(delivery_mutex);
  delivery_open = false;
  delivery_window = nullptr;
}

MainWindow::MainWindow(assets::AssetStore& assets, bridge::Dispatcher& dispatcher,
                       const std::string& extra_script, const std::string& early_script)
    : wxFrame(nullptr, wxID_ANY, "kelti tool", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE, "main"),
      assets_(assets),
      dispatcher_(dispatcher) {
#if defined(__WXMSW__)
  // Every size of the program's own icon, for the title bar, the taskbar and Alt+Tab.
  SetIcons(wxIconBundle("AAA_KELTI_TOOL", nullptr));
#endif
  if (!early_script.empty())
    page_scripts_.push_back(early_script);
  page_scripts_.emplace_back(entry_point_script());
  if (!extra_script.empty())
    page_scripts_.push_back(after_document_loaded(extra_script));

  // The order matters on WebKitGTK: an empty view, the scheme handler, then the page's
  // bridge, and only then the console; a view created with the console's URL does not
  // always have the bridge in place when the page's scripts run. Edge makes its backend
  // later, on its own, and opens nothing before the console.
  web_view_ = wxWebView::New(web_view_backend());
#if defined(__WXGTK__)
  // WebKit takes the scheme as it is asked to.
  (void)serve_app_origin(*web_view_, assets_, bodies_);
  if (!PageExtensionLink::load_into(webkit_web_context_get_default()))
    std::cerr << "kelti tool: the page helper is not installed; large answers are fetched\n";
  const wxString first_url = "about:blank";
#else
  const wxString first_url;
#endif
  if (!web_view_->Create(this, wxID_ANY, first_url))
    end_with_fatal("The web view could not be created.");
#if defined(__WXGTK__)
  auto* view = static_cast<WebKitWebView*>(web_view_->GetNativeBackend());
  extension_->watch(view);
  messages_ = std::make_unique<WebKitMessages>(
      view, [this](const std::string& source, PageMessageRead read) {
        take_page_message(source, std::move(read));
      });
  keep_form_context_menu(view);
  for (const auto& script : page_scripts_)
    web_view_->AddUserScript(wxString::FromUTF8(script), wxWEBVIEW_INJECT_AT_DOCUMENT_START);
#endif
  Bind(wxEVT_WEBVIEW_NAVIGATING, &MainWindow::on_navigating, this, web_view_->GetId());
  Bind(wxEVT_WEBVIEW_LOADED, &MainWindow::on_loaded, this, web_view_->GetId());
  // New windows are refused: the event is taken and nothing is opened.
  Bind(
      wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent&) {}, web_view_->GetId());

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(web_view_, 1, wxEXPAND);
  SetSizer(sizer);
  SetClientSize(FromDIP(wxSize(800, 600)));

  start_deadline_.Bind(wxEVT_TIMER, &MainWindow::on_start_deadline, this);
  start_deadline_.StartOnce(kConsoleStartSeconds * 1000);
#if defined(__WXMSW__)
  backend_check_.Bind(wxEVT_TIMER, &MainWindow::on_backend_check, this);
  backend_check_.Start(50);
#else
  load_console();
#endif
}

#if defined(__WXMSW__)
void MainWindow::on_backend_check(wxTimerEvent&) {
  if (web_view_->GetNativeBackend() == nullptr)
    return;
  backend_check_.Stop();
  EdgePage page;
  page.scripts = page_scripts_;
  page.start_url = start_url();
  page.on_message = [this](const std::string& source, PageMessageRead read) {
    take_page_message(source, std::move(read));
  };
  page.on_failure = [](const std::string& reason) {
    end_with_fatal("The console cannot start: " + reason);
  };
  if (auto started = start_edge_page(*web_view_, assets_, bodies_, std::move(page)); !started)
    end_with_fatal("The console cannot start: " + started.error());
}
#endif

void MainWindow::on_start_deadline(wxTimerEvent&) {
  if (console_shown_)
    return;
  end_with_fatal(web_view_->GetNativeBackend() == nullptr
                     ? "The web view did not start within " + std::to_string(kConsoleStartSeconds) +
                           " seconds."
                     : "The console did not load within " + std::to_string(kConsoleStartSeconds) +
                           " seconds.");
}

void MainWindow::on_loaded(wxWebViewEvent& event) {
  if (is_app_url(event.GetURL().utf8_string()))
    console_shown_ = true;
}

void MainWindow::load_console() {
  web_view_->LoadURL(wxString::FromUTF8(start_url()));
}

MainWindow::~MainWindow() {
  std::lock_guard lock(delivery_mutex);
  if (delivery_window == this)
    delivery_window = nullptr;
}

void MainWindow::run_in_page(const std::string& script) {
  // The web view's own call, not wx's RunScript: that one wraps the code in eval(), which
  // the page's policy refuses. The script is handed over as it is, UTF-8 without a copy
  // into a wide string.
#if defined(__WXGTK__)
  auto* view = static_cast<WebKitWebView*>(web_view_->GetNativeBackend());
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
#elif defined(__WXMSW__)
  run_edge_script(*web_view_, script);
#else
  web_view_->RunScriptAsync(wxString::FromUTF8(script));
#endif
}

void MainWindow::on_navigating(wxWebViewEvent& event) {
  // Only the console's own origin may be shown in this window: no script from elsewhere
  // may ever share a page with the bridge.
  const std::string url = event.GetURL().utf8_string();
  if (is_app_url(url))
    return;
#if defined(__WXGTK__)
  // The empty page the view is created with, before the console.
  if (!console_shown_ && url == "about:blank")
    return;
#endif
  event.Veto();
}

void MainWindow::take_page_message(const std::string& source, MessageRead read) {
  // Only the console's own document may run commands. Navigation elsewhere is vetoed, but
  // should another document ever be shown, its messages are dropped, not answered.
  if (!is_app_url(source)) {
    std::cerr << "kelti bridge: dropped a message from a page of another origin: " << source
              << "\n";
    return;
  }
  if (auto* unread = std::get_if<bridge::wire::UnreadMessage>(&read)) {
    run_in_page(bridge::wire::console_script("error", "kelti bridge: " + unread->reason));
    if (unread->token && unread->id) {
      run_in_page(bridge::wire::answer_script(*unread->token, *unread->id,
                                              bridge::Outcome::rejection(unread->reason)));
    }
    return;
  }
  auto& message = std::get<bridge::wire::PageMessage>(read);
  // A call of a new document: the bodies that an earlier one never fetched go.
  bodies_->keep_only(message.token);
  if (message.kind == bridge::wire::PageMessage::Kind::Confirm) {
    // The dialog runs a modal loop of its own; it must not start inside the web view's
    // message signal.
    CallAfter([this, token = message.token, id = message.id, text = message.message] {
      confirm(token, id, text);
    });
    return;
  }
  dispatcher_.dispatch(message.command, message.args,
                       [token = message.token, id = message.id, bodies = bodies_,
                        extension = extension_](bridge::Outcome answer) {
#if defined(__WXGTK__)
                         if (deliver_through_helper(*extension, *bodies, token, id, answer))
                           return;
#endif
                         deliver_script(page_answer(*bodies, token, id, std::move(answer)));
                       });
}

#if defined(__WXGTK__)
void MainWindow::send_sealed_answer(const std::string& token, std::int64_t id, bool ok,
                                    bridge::wire::BodyKind kind, const SealedAnswer& bytes) {
  auto* view = static_cast<WebKitWebView*>(web_view_->GetNativeBackend());
  if (auto sent = extension_->send(view, token, id, ok, kind, bytes); !sent) {
    run_in_page(bridge::wire::answer_script(
        token, id,
        bridge::Outcome::rejection("kelti bridge: the answer could not be sent: " + sent.error())));
  }
}
#endif

void MainWindow::confirm(const std::string& token, std::int64_t id, const std::string& message) {
  // Cancel is the default: a confirm guards an action that cannot be undone, so Enter,
  // Escape and closing the box all leave things as they are.
  wxMessageDialog dialog(this, wxString::FromUTF8(message), "keltiTool",
                         wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_INFORMATION);
  dialog.SetOKCancelLabels("Ok", "Cancel");
  bool ok = dialog.ShowModal() == wxID_OK;
  run_in_page(bridge::wire::answer_script(token, id, bridge::Outcome::success(bridge::Json(ok))));
}

}  // namespace kelti::shell
