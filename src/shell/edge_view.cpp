#include "shell/edge_view.hpp"

#include <WebView2.h>
#include <windows.h>

#include <array>
#include <cstdio>
#include <cwchar>
#include <string_view>
#include <utility>

#include "bridge/message_reader.hpp"
#include "diagnostics/diagnostic_log.hpp"
#include "shell/com_object.hpp"
#include "shell/origin_server.hpp"
#include "shell/wide_text.hpp"

namespace kelti::shell {

namespace {

constexpr std::string_view kRuntimeDownload =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// Frees a string that WebView2 handed out.
struct TaskText {
  wchar_t* text = nullptr;
  TaskText() = default;
  TaskText(const TaskText&) = delete;
  TaskText& operator=(const TaskText&) = delete;
  ~TaskText() { CoTaskMemFree(text); }
  std::wstring_view view() const { return text == nullptr ? std::wstring_view() : text; }
};

// The program's own file: its folder and its name.
std::wstring program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The beginning of a message's text, as far as its call's token and id go; a character
// cut in two or not Unicode becomes U+FFFD, which no token or id holds.
std::string head_of(std::wstring_view text) {
  text = text.substr(0, bridge::wire::kUntakenHeadLength);
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string head(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, head.data(), length, nullptr, nullptr);
  return head;
}

// A page message as the bridge reads it. The text is taken as WebView2 gives it, a string
// the page posted, never through a second JSON decoding; its length is checked before
// anything is copied.
PageMessageRead read_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  TaskText text;
  if (FAILED(args->TryGetWebMessageAsString(&text.text)))
    return fail(bridge::wire::UnreadMessage{"a call message must be a JSON text posted as a string",
                                            std::nullopt, std::nullopt});
  const std::wstring_view message = text.view();
  // A UTF-16 unit is at least one byte of UTF-8: more units than the limit is over it.
  if (message.size() > bridge::kMessageSizeLimit)
    return fail(
        bridge::wire::untaken_page_message(head_of(message), bridge::wire::UntakenText::TooLarge));
  auto utf8 = utf8_of(message);
  if (!utf8)
    return fail(bridge::wire::untaken_page_message(head_of(message),
                                                   bridge::wire::UntakenText::NotUnicode));
  return bridge::wire::read_page_message(*utf8);
}

// The context menu offers what a form needs and nothing of a browser's (back, reload, save,
// print, inspect).
HRESULT keep_form_items(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  static constexpr std::array<std::wstring_view, 4> kKept = {L"cut", L"copy", L"paste",
                                                             L"selectAll"};
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  if (FAILED(args->get_MenuItems(items.out())))
    return S_OK;
  UINT32 count = 0;
  items->get_Count(&count);
  for (UINT32 index = count; index-- > 0;) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    TaskText name;
    bool keep = false;
    if (SUCCEEDED(items->GetValueAtIndex(index, item.out())) &&
        SUCCEEDED(item->get_Name(&name.text))) {
      for (auto kept : kKept)
        keep = keep || name.view() == kept;
    }
    if (!keep)
      items->RemoveValueAtIndex(index);
  }
  items->get_Count(&count);
  if (count == 0)
    args->put_Handled(TRUE);
  return S_OK;
}

// The view's settings for a console: no browser keys (F5 would reload the console in the
// middle of an operation and orphan its calls, Ctrl+P print it), no developer tools, messages
// on (wx turns them off when it has no handler of its own), and a form's context menu.
Done set_up_view(ICoreWebView2* core) {
  ComPtr<ICoreWebView2Settings> settings;
  if (HRESULT result = core->get_Settings(settings.out()); FAILED(result))
    return fail("the web view gave no settings (" + hresult_code(result) + ")");
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  ComPtr<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, settings3.out_void())))
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  else
    diagnostics::report(diagnostics::Level::Warning, "window",
                        "this WebView2 runtime cannot turn off the browser's keys");

  ComPtr<ICoreWebView2_11> view11;
  if (SUCCEEDED(core->QueryInterface(IID_ICoreWebView2_11, view11.out_void()))) {
    auto* handler = make_callback<ICoreWebView2ContextMenuRequestedEventHandler,
                                  IID_ICoreWebView2ContextMenuRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
          return keep_form_items(args);
        });
    EventRegistrationToken token{};
    const HRESULT result = view11->add_ContextMenuRequested(handler, &token);
    handler->Release();
    if (SUCCEEDED(result))
      return {};
  }
  // An older runtime cannot trim the menu: none is better than one with Reload and Print.
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  return {};
}

// Adds the scripts in order, then calls `done` on the window's thread once WebView2 has
// taken them all: a navigation started before would not be sure to run them.
void add_scripts(ICoreWebView2* core, const std::vector<std::string>& scripts,
                 std::function<void(const Done&)> done) {
  struct Progress {
    std::size_t left;
    bool failed = false;
    std::function<void(Done)> done;
  };
  auto progress = std::make_shared<Progress>(Progress{scripts.size(), false, std::move(done)});
  if (scripts.empty()) {
    progress->done({});
    return;
  }
  for (const auto& script : scripts) {
    auto* handler =
        make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [progress](HRESULT result, LPCWSTR) {
              if (progress->failed)
                return S_OK;
              if (FAILED(result)) {
                progress->failed = true;
                progress->done(
                    fail("the web view took no page script (" + hresult_code(result) + ")"));
              } else if (--progress->left == 0) {
                progress->done({});
              }
              return S_OK;
            });
    const HRESULT result = core->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), handler);
    handler->Release();
    if (FAILED(result) && !progress->failed) {
      progress->failed = true;
      progress->done(fail("the web view took no page script (" + hresult_code(result) + ")"));
    }
  }
}

}  // namespace

Done check_edge_loader() {
  const std::wstring program = program_path();
  const std::size_t slash = program.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"." : program.substr(0, slash);
  const std::wstring name = slash == std::wstring::npos ? program : program.substr(slash + 1);
  const std::wstring loader = folder + L"\\WebView2Loader.dll";
  if (GetFileAttributesW(loader.c_str()) != INVALID_FILE_ATTRIBUTES)
    return {};
  auto program_name = utf8_of(name);
  return fail("WebView2Loader.dll is missing beside " +
              (program_name ? *program_name : std::string("the program")) +
              ". If you opened the zip file and started the program from inside it, extract the "
              "whole folder first, then start the program from the extracted folder.");
}

std::string edge_runtime_version() {
  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
  auto get_version = loader == nullptr
                         ? nullptr
                         : reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(
                               loader, "GetAvailableCoreWebView2BrowserVersionString")));
  LPWSTR version = nullptr;
  if (get_version == nullptr || FAILED(get_version(nullptr, &version)) || version == nullptr)
    return "(version unknown)";
  auto text = utf8_of(version);
  CoTaskMemFree(version);
  return text ? *text : "(version unknown)";
}

Done check_edge_environment(const wxString& data_folder, std::chrono::milliseconds bound) {
  using Create =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
  auto create = loader == nullptr ? nullptr
                                  : reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(
                                        loader, "CreateCoreWebView2EnvironmentWithOptions")));
  const std::string reinstall = ". Install the Evergreen runtime again from " +
                                std::string(kRuntimeDownload) + " and start kelti tool again.";
  if (create == nullptr)
    return fail("The WebView2 loader beside the program cannot be used" + reinstall);

  struct Outcome {
    bool arrived = false;
    HRESULT result = E_PENDING;
  };
  auto outcome = std::make_shared<Outcome>();
  auto* handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [outcome](HRESULT result, ICoreWebView2Environment* environment) {
        outcome->arrived = true;
        outcome->result = SUCCEEDED(result) && environment == nullptr ? E_POINTER : result;
        return S_OK;
      });
  HRESULT started = create(nullptr, data_folder.wc_str(), nullptr, handler);
  handler->Release();
  if (FAILED(started))
    return fail("The Microsoft Edge WebView2 Runtime could not start (" + hresult_code(started) +
                ")" + reinstall);

  // WebView2 answers through this thread's messages; nothing else of the program runs yet.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!outcome->arrived) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return fail("The Microsoft Edge WebView2 Runtime did not start within " +
                  std::to_string(bound.count() / 1000) + " seconds" + reinstall);
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (FAILED(outcome->result))
    return fail("The Microsoft Edge WebView2 Runtime could not start (" +
                hresult_code(outcome->result) + ")" + reinstall);
  return {};
}

Done start_edge_page(wxWebView& view, assets::AssetStore& assets,
                     std::shared_ptr<page_link::AnswerBodies> bodies, const PageSetup& page,
                     const std::string& start_url) {
  auto* core = static_cast<ICoreWebView2*>(view.GetNativeBackend());
  if (core == nullptr)
    return fail("the web view has no backend");
  if (auto set = set_up_view(core); !set)
    return set;
  if (auto served = serve_app_origin(view, assets, std::move(bodies)); !served)
    return fail("the console cannot be served: " + served.error());

  auto on_message = page.on_message;
  auto* handler = make_callback<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler>(
      [on_message](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        TaskText source;
        args->get_Source(&source.text);
        auto source_url = utf8_of(source.view());
        on_message(source_url ? *source_url : std::string(), read_web_message(args));
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT result = core->add_WebMessageReceived(handler, &token);
  handler->Release();
  if (FAILED(result))
    return fail("the web view takes no page messages (" + hresult_code(result) + ")");

  // The completions may come after the window has gone: they keep the view they navigate.
  core->AddRef();
  add_scripts(
      core, page.scripts,
      [core = ComPtr<ICoreWebView2>::adopt(core), url = wide(start_url),
       on_failure = page.on_failure](const Done& added) {
        if (!added) {
          on_failure(added.error());
          return;
        }
        if (HRESULT navigated = core->Navigate(url.c_str()); FAILED(navigated))
          on_failure("the web view did not open the console (" + hresult_code(navigated) + ")");
      });
  return {};
}

void run_edge_script(wxWebView& view, const std::string& script) {
  auto* core = static_cast<ICoreWebView2*>(view.GetNativeBackend());
  if (core != nullptr)
    core->ExecuteScript(wide(script).c_str(), nullptr);
}

}  // namespace kelti::shell
