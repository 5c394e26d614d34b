// kelti tool: the service console's window, its embedded console and the command bridge.
#include <wx/app.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/webview.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "assets/asset_table.hpp"
#include "bridge/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "diagnostics/about.hpp"
#include "diagnostics/diagnostic_log.hpp"
#include "shell/fatal_report.hpp"
#include "shell/main_window.hpp"
#include "shell/page_engine.hpp"
#include "standard_streams.hpp"
#if defined(__WXMSW__)
#include "shell/edge_view.hpp"
#endif

#ifdef KELTI_PROBE
#include <algorithm>
#include <fstream>
#include <iterator>

#include "output/standard_output.hpp"
#endif

namespace {

// The diagnostic log's file, and its first line: what a support request needs to know first.
void start_diagnostics() {
  namespace diagnostics = kelti::diagnostics;
  const auto log_folder = diagnostics::log_folder();
  if (log_folder)
    diagnostics::log().write_to(*log_folder);
  diagnostics::About about;
  about.program = diagnostics::program_description("kelti tool");
  about.system = diagnostics::system_description();
  about.web_engine = kelti::shell::web_engine_description();
  if (log_folder)
    about.folders.emplace_back("Log folder", *log_folder);
  about.folders.emplace_back(
      "Web view data",
      std::filesystem::path(wxStandardPaths::Get().GetUserLocalDataDir().ToStdWstring()));
  diagnostics::note(diagnostics::Level::Info, "program",
                    "Started " + about.program + " on " + about.system + ", web engine " +
                        about.web_engine + ".");
  if (!log_folder) {
    diagnostics::note(diagnostics::Level::Warning, "program",
                      "The log is kept in memory only: no folder for it was found.");
  }
  diagnostics::set_about(std::move(about));
}

class KeltiApp : public wxApp {
 public:
  bool OnInit() override {
    // wx's own errors go to the program's log, never into a box of wx's: what the person
    // at the laptop must know comes as the program's own report.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Names the web view's data folder (%LOCALAPPDATA%\keltiTool on Windows).
    SetAppName("keltiTool");
    SetAppDisplayName("keltiTool");
#if defined(__WXMSW__)
    if (auto loader = kelti::shell::check_edge_loader(); !loader) {
      kelti::shell::report_fatal(loader.error());
      return false;
    }
#endif
    // The one engine the console is built for, by name: a silent fallback (Internet
    // Explorer on Windows) would show a blank page.
    if (!wxWebView::IsBackendAvailable(kelti::shell::web_view_backend())) {
      kelti::shell::report_fatal(kelti::shell::missing_web_view_text());
      return false;
    }
#if defined(__WXMSW__)
    if (auto environment = kelti::shell::check_edge_environment(
            wxStandardPaths::Get().GetUserLocalDataDir(),
            std::chrono::seconds(kelti::shell::kConsoleStartSeconds));
        !environment) {
      kelti::shell::report_fatal(environment.error());
      return false;
    }
#endif
    start_diagnostics();
    table_ = new kelti::bridge::CommandTable(kelti::make_command_table());
    std::string extra_script;
    std::string early_script;
#ifdef KELTI_PROBE
    add_probe(*table_, extra_script);
    // Runs before the page's bridge, which keeps the fetch it finds: the probe sees which
    // bodies the bridge fetched.
    early_script = R"JS(window.__probeFetches = [];
(function (fetch) {
  window.fetch = function (url, init) {
    window.__probeFetches.push(String(url));
    return fetch(url, init);
  };
})(window.fetch.bind(window));)JS";
#endif
    // The table and the dispatcher are never destroyed: at exit, calls still running are
    // abandoned (the process ends without waiting for them), as closing the window promises.
    dispatcher_ = new kelti::bridge::Dispatcher(*table_);
    assets_ = std::make_unique<kelti::assets::AssetStore>(kelti::assets::compressed_assets());

    auto* window = new kelti::shell::MainWindow(*assets_, *dispatcher_, extra_script, early_script);
    window->Maximize(true);
    window->Show(true);
    window->Raise();
    SetTopWindow(window);
    return true;
  }

 private:
#ifdef KELTI_PROBE
  static void add_probe(kelti::bridge::CommandTable& table, std::string& script) {
    using kelti::bridge::Outcome;
    table.add({"probe_report",
               {{"text", kelti::bridge::ArgumentType::String}},
               kelti::bridge::Lane::Serial,
               [](const kelti::bridge::Arguments& args) {
                 kelti::print_line("PROBE " + args.string("text"));
                 return Outcome::success(kelti::bridge::Json("reported"));
               }});
    // `count` copies of `unit` as a command's output, in blocks as the SSH read gives them:
    // how the large-answer path is tested and measured without a rover.
    table.add(
        {"probe_output",
         {{"unit", kelti::bridge::ArgumentType::String},
          {"count", kelti::bridge::ArgumentType::Port}},
         kelti::bridge::Lane::Pool,
         [](const kelti::bridge::Arguments& args) {
           const std::string& unit = args.string("unit");
           const std::size_t total = unit.size() * args.port("count");
           kelti::text::TextBlocks text(total);
           for (std::size_t written = 0; written < total;) {
             auto space = text.space();
             const std::size_t at = written % unit.size();
             const std::size_t count = std::min({space.size(), total - written, unit.size() - at});
             std::copy_n(unit.data() + at, count, space.data());
             text.commit(count);
             written += count;
           }
           text.finish();
           return Outcome::success(std::move(text));
         }});
    // Whether wx's assert dialogs are armed in this build: a release build must never
    // open one in front of a technician.
    table.add({"probe_debug_support",
               {},
               kelti::bridge::Lane::Serial,
               [](const kelti::bridge::Arguments&) {
#if wxDEBUG_LEVEL > 0
                 const bool armed = wxTheAssertHandler != nullptr;
#else
                 const bool armed = false;
#endif
                 return Outcome::success(kelti::bridge::Json(armed ? "armed" : "off"));
               }});
    if (const char* path = std::getenv("KELTI_PROBE_SCRIPT")) {
      std::ifstream input(path);
      script.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    }
  }
#endif

  kelti::bridge::CommandTable* table_ = nullptr;
  kelti::bridge::Dispatcher* dispatcher_ = nullptr;
  std::unique_ptr<kelti::assets::AssetStore> assets_;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(KeltiApp);

int main(int argc, char** argv) {
  kelti::open_closed_standard_streams();
  // What wx's own main does, and a program with its own main must: a release build opens no
  // assert dialog of wx's, which would stop the window in front of the technician.
  wxDISABLE_DEBUG_SUPPORT();
  int status = wxEntry(argc, argv);
  std::fflush(nullptr);
  // Skip static destructors: worker threads may still be blocked in a call whose answer
  // nobody waits for any more.
  std::_Exit(status);
}
