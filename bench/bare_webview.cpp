// The start-up floor: a bare wx web view that does what the program's window must do to show
// a page and nothing more. It registers a custom scheme, loads a small page and one module
// script of the console's size from it (kept in memory, uncompressed), adds a message
// handler, and answers the page's messages. Built for the start-up benchmark only.
//
// usage: bare-webview <start-up probe script> <module bytes>
// prints "PROBE <text>" for each message of the page, as the program's probe build does.
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>bare</title>
    <script type="module" src="/main.js"></script>
  </head>
  <body><div id="app"></div></body>
</html>
)";

// The module gives the page the program's bridge shape (window.__KELTI_NATIVE__.invoke, each
// call answered in turn), mounts a few elements as the console mounts its first page, then
// runs the same start-up probe script as the program's probe build. The rest of the module
// is functions of ordinary shape that are parsed but never run, up to the console's size.
std::string make_module(const std::string& probe_script, std::size_t size) {
  std::string module = R"(const waiting = [];
window.__bare_answer = () => waiting.shift()('reported');
window.__KELTI_NATIVE__ = {
  invoke: (command, args) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      window.webkit.messageHandlers.bare.postMessage(String(args.text));
    }),
};
const app = document.getElementById('app');
for (const text of ['Home', 'Connect', 'Wi-Fi', 'Status']) {
  const button = document.createElement('button');
  button.textContent = text;
  app.appendChild(button);
}
)";
  module += probe_script;
  for (int n = 0; module.size() < size; ++n) {
    const std::string id = std::to_string(n);
    module += "export function part" + id + "(items, limit) {\n  const out = [];\n" +
              "  for (const item of items) {\n    if (out.length >= limit) break;\n" +
              "    out.push({ key: '" + id + "-' + item.name, value: item.value * " + id +
              " });\n" + "  }\n  return out;\n}\n";
  }
  return module;
}

class MemoryScheme : public wxWebViewHandler {
 public:
  explicit MemoryScheme(std::string module)
      : wxWebViewHandler("bare"), module_(std::move(module)) {}

  wxFSFile* GetFile(const wxString& uri) override {
    const bool script = uri.EndsWith("/main.js");
    const std::string_view body = script ? std::string_view(module_) : std::string_view(kPage);
    // wx 3.2 never deletes the returned file; the bytes live as long as the handler.
    auto* stream = new wxMemoryInputStream(body.data(), body.size());
    return new wxFSFile(stream, uri, script ? "text/javascript" : "text/html", wxEmptyString,
                        wxDateTime::Now());
  }

 private:
  std::string module_;
};

}  // namespace

// Outside the anonymous namespace: wxIMPLEMENT_APP defines wxGetApp() for it.
class BareApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc != 3) {
      std::fprintf(stderr, "usage: bare-webview <start-up probe script> <module bytes>\n");
      return false;
    }
    std::ifstream input(argv[1].utf8_string());
    const std::string probe_script{std::istreambuf_iterator<char>(input),
                                   std::istreambuf_iterator<char>()};
    const std::size_t module_bytes = std::strtoul(argv[2].utf8_str(), nullptr, 10);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bare web view");
    // The same order as the program: empty view, scheme, message handler, then the page.
    view_ = wxWebView::New();
    view_->RegisterHandler(
        wxSharedPtr<wxWebViewHandler>(new MemoryScheme(make_module(probe_script, module_bytes))));
    view_->Create(frame, wxID_ANY, "about:blank");
    view_->AddScriptMessageHandler("bare");
    frame->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &BareApp::on_message, this, view_->GetId());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view_, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(frame->FromDIP(wxSize(800, 600)));
    view_->LoadURL("bare://localhost/");
    frame->Maximize(true);
    frame->Show(true);
    SetTopWindow(frame);
    return true;
  }

 private:
  void on_message(wxWebViewEvent& event) {
    const std::string text = event.GetString().utf8_string();
    std::printf("PROBE %s\n", text.c_str());
    std::fflush(stdout);
    // Answered the way the program answers: the view's own script call, no eval wrapper.
    static constexpr char kAnswer[] = "window.__bare_answer()";
    webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(view_->GetNativeBackend()),
                                        kAnswer, sizeof kAnswer - 1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  wxWebView* view_ = nullptr;
};

wxIMPLEMENT_APP(BareApp);
