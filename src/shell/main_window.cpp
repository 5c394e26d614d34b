#include "shell/main_window.hpp"

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stdpaths.h>

#include <utility>

#include "bridge/wire.hpp"
#include "diagnostics/diagnostic_log.hpp"
#include "page_link/app_origin.hpp"
#include "page_link/entry_point_script.hpp"
#include "shell/fatal_report.hpp"

namespace kelti::shell {

namespace {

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

// The page's scripts in the order they run as a document starts.
std::vector<std::string> page_scripts(const std::string& early_script,
                                      const std::string& extra_script) {
  std::vector<std::string> scripts;
  if (!early_script.empty())
    scripts.push_back(early_script);
  scripts.emplace_back(page_link::entry_point_script());
  if (!extra_script.empty())
    scripts.push_back(after_document_loaded(extra_script));
  return scripts;
}

diagnostics::Level log_level(const std::string& console_level) {
  if (console_level == "error")
    return diagnostics::Level::Error;
  if (console_level == "warn")
    return diagnostics::Level::Warning;
  return diagnostics::Level::Info;
}

// The support file, written whole at `path`: the call's answer, the path or why not.
bridge::Outcome write_support_file(const wxString& path, const bridge::Outcome& composed) {
  if (!composed.ok())
    return bridge::Outcome::rejection(composed.value().get<std::string>());
  const std::string text = composed.value().get<std::string>();
  wxFile file;
  if (!file.Create(path, true) || !file.Write(text.data(), text.size()) || !file.Close()) {
    return bridge::Outcome::rejection("The support file could not be written to " +
                                      path.utf8_string() + ": " +
                                      wxSysErrorMsgStr(wxSysErrorCode()).utf8_string());
  }
  diagnostics::note(diagnostics::Level::Info, "program",
                    "The support file was saved to " + path.utf8_string() + ".");
  return bridge::Outcome::success(bridge::Json(path.utf8_string()));
}

}  // namespace

MainWindow::MainWindow(assets::AssetStore& assets, bridge::Dispatcher& dispatcher,
                       const std::string& extra_script, const std::string& early_script)
    : wxFrame(nullptr, wxID_ANY, "kelti tool", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE, "main"),
      dispatcher_(dispatcher),
      engine_(make_page_engine(assets, bodies_)) {
  set_window_icon(*this);
  auto view = engine_->create_view(this);
  if (!view)
    end_with_fatal("The web view could not be created.");
  web_view_ = *view;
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
  PageSetup page;
  page.scripts = page_scripts(early_script, extra_script);
  page.on_message = [this](const std::string& source, PageMessageRead read) {
    take_page_message(source, std::move(read));
  };
  page.on_failure = [](const std::string& reason) {
    end_with_fatal("The console cannot start: " + reason);
  };
  engine_->start(std::move(page));
}

MainWindow::~MainWindow() {
  // Answers that come later are dropped; the view goes with the window.
  delivery_->close();
  engine_->close();
}

void MainWindow::on_start_deadline(wxTimerEvent&) {
  if (console_shown_)
    return;
  const std::string bound = std::to_string(kConsoleStartSeconds) + " seconds";
  end_with_fatal(web_view_->GetNativeBackend() == nullptr
                     ? "The web view did not start within " + bound + ". " +
                           std::string(web_view_repair_text())
                     : "The console did not load within " + bound + ". Start kelti tool again.");
}

void MainWindow::on_loaded(wxWebViewEvent& event) {
  if (!page_link::is_app_url(event.GetURL().utf8_string()))
    return;
  diagnostics::note(diagnostics::Level::Info, "window",
                    console_shown_ ? "The console was loaded again; calls still owed to the "
                                     "page shown before are dropped."
                                   : "The console is shown.");
  console_shown_ = true;
}

void MainWindow::on_navigating(wxWebViewEvent& event) {
  // Only the console's own origin may be shown in this window: no script from elsewhere
  // may ever share a page with the bridge.
  const std::string url = event.GetURL().utf8_string();
  if (page_link::is_app_url(url) || (!console_shown_ && engine_->shows_before_console(url)))
    return;
  event.Veto();
}

void MainWindow::take_page_message(const std::string& source, PageMessageRead read) {
  // Only the console's own document may run commands. Navigation elsewhere is vetoed, but
  // should another document ever be shown, its messages are dropped, not answered.
  if (!page_link::is_app_url(source)) {
    diagnostics::report(diagnostics::Level::Warning, "window",
                        "kelti bridge: dropped a message from a page of another origin: " + source);
    return;
  }
  if (!read) {
    const auto& unread = read.error();
    engine_->run_script(bridge::wire::console_script("error", "kelti bridge: " + unread.reason));
    if (unread.token && unread.id) {
      engine_->run_script(bridge::wire::answer_script(*unread.token, *unread.id,
                                                      bridge::Outcome::rejection(unread.reason)));
    }
    return;
  }
  auto& message = read.value();
  // A call of a new document: the bodies that an earlier one never fetched go.
  bodies_->keep_only(message.token);
  switch (message.kind) {
    case bridge::wire::PageMessage::Kind::Log:
      // A line of the page's diagnostic console: nothing waits for an answer.
      diagnostics::note(log_level(message.level), "page", message.message);
      return;
    case bridge::wire::PageMessage::Kind::Confirm:
      // The dialog runs a modal loop of its own; it must not start inside the web view's
      // message signal.
      CallAfter([this, token = message.token, id = message.id, text = message.message] {
        confirm(token, id, text);
      });
      return;
    case bridge::wire::PageMessage::Kind::SaveSupportFile:
      CallAfter([this, token = message.token, id = message.id] { save_support_file(token, id); });
      return;
    case bridge::wire::PageMessage::Kind::Invoke:
      break;
  }
  // The answer comes on the call's thread and reaches the page on the window's, while the
  // window is there.
  dispatcher_.dispatch(
      message.command, message.args,
      [engine = engine_, delivery = delivery_, bodies = bodies_, token = message.token,
       id = message.id](bridge::Outcome answer) {
        if (auto step = engine->large_answer_step(token, id, answer)) {
          delivery->deliver(std::move(*step));
          return;
        }
        auto script = page_link::page_answer(*bodies, token, id, std::move(answer));
        delivery->deliver([engine, script = std::move(script)] { engine->run_script(script); });
      });
}

void MainWindow::confirm(const std::string& token, std::int64_t id, const std::string& message) {
  // Cancel is the default: a confirm guards an action that cannot be undone, so Enter,
  // Escape and closing the box all leave things as they are.
  wxMessageDialog dialog(this, wxString::FromUTF8(message), "keltiTool",
                         wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_INFORMATION);
  dialog.SetOKCancelLabels("Ok", "Cancel");
  bool ok = dialog.ShowModal() == wxID_OK;
  engine_->run_script(
      bridge::wire::answer_script(token, id, bridge::Outcome::success(bridge::Json(ok))));
}

void MainWindow::save_support_file(const std::string& token, std::int64_t id) {
  const wxString name = wxDateTime::Now().Format("kelti-tool-support-%Y%m%d-%H%M%S.txt");
  wxFileDialog dialog(this, "Save support file", wxStandardPaths::Get().GetDocumentsDir(), name,
                      "Text files (*.txt)|*.txt|All files|*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) {
    engine_->run_script(
        bridge::wire::answer_script(token, id, bridge::Outcome::success(bridge::Json(nullptr))));
    return;
  }
  // Composed and written on a call's thread: the log may be long, and the window stays free.
  dispatcher_.dispatch(
      "compose_support_file", bridge::Json::object(),
      [engine = engine_, delivery = delivery_, token, id,
       path = dialog.GetPath()](bridge::Outcome composed) {
        auto script = bridge::wire::answer_script(token, id, write_support_file(path, composed));
        delivery->deliver([engine, script = std::move(script)] { engine->run_script(script); });
      });
}

}  // namespace kelti::shell
