// The loader's two entry points and the environment they make.
#include <shlobj.h>
#include <shlwapi.h>

#include "json_text.hpp"
#include "web_resource.hpp"
#include "web_view.hpp"

namespace standin {

namespace {

// Needs no lock: it is raised only after attach_ui_thread has succeeded, and so on one thread
// only.
int last_environment = 0;

// The runtime's default: "<program>.WebView2" beside the program.
std::wstring default_user_data_folder() {
  wchar_t program[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  return std::wstring(program) + L".WebView2";
}

}  // namespace

Environment::Environment(int id, std::wstring user_data_folder)
    : id_(id), user_data_folder_(std::move(user_data_folder)) {}

// Bad arguments are answered at once. Otherwise the work passes to create_controller together with
// the handler, and S_OK says only that the request was accepted.
HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (handler == nullptr)
    return E_POINTER;
  if (!IsWindow(parent))
    return E_INVALIDARG;
  create_controller(
      ComPtr<Environment>::share(this), parent,
      ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler));
  return S_OK;
}

// The reason and the headers are optional, and null is read as empty text. Only the out pointer is
// required.
HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  if (response == nullptr)
    return E_POINTER;
  *response =
      new Response(ComPtr<IStream>::share(content), status, reason != nullptr ? reason : L"",
                   parse_header_lines(headers != nullptr ? headers : L""));
  return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  return give_string(wide(browser_version()), version);
}

// Unlike the response's reason, the address and the method have no default here, so null for
// either is refused before anything is made.
HRESULT Environment::CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* content,
                                              LPCWSTR headers,
                                              ICoreWebView2WebResourceRequest** request) {
  if (request == nullptr)
    return E_POINTER;
  if (uri == nullptr || method == nullptr)
    return E_INVALIDARG;
  *request = new Request(uri, method, ComPtr<IStream>::share(content),
                         parse_header_lines(headers != nullptr ? headers : L""));
  return S_OK;
}

}  // namespace standin

using namespace standin;

// Also the first point at which a program may open the connection. The out pointer is cleared
// beforehand, so a failure leaves null behind and not the caller's old value.
extern "C" HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  (void)browser_folder;
  if (version == nullptr)
    return E_POINTER;
  *version = nullptr;
  // Without the driver there is no browser: the answer a machine without the runtime gives.
  if (!connect_driver())
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return give_string(wide(browser_version()), version);
}

// Failures up to the UI thread check are returned directly and the handler is not called. After
// that check the function returns S_OK, and success or failure reaches the program through the
// handler alone.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  (void)browser_folder;
  if (handler == nullptr)
    return E_POINTER;
  if (!connect_driver())
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The runtime's objects belong to a single-threaded apartment with a message loop.
  APTTYPE apartment;
  APTTYPEQUALIFIER qualifier;
  // Fails when COM has not been initialised on this thread, and that code goes back to the caller
  // unchanged.
  const HRESULT com = CoGetApartmentType(&apartment, &qualifier);
  if (FAILED(com))
    return com;
  if (apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA)
    return RPC_E_CHANGED_MODE;
  // Comes after the apartment check, because attaching cannot be undone: a thread from a
  // multithreaded apartment must not become the UI thread.
  if (!attach_ui_thread()) {
    log("webview2-standin: an environment was asked for on a second UI thread");
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }

  std::wstring folder = user_data_folder != nullptr && user_data_folder[0] != L'\0'
                            ? std::wstring(user_data_folder)
                            : default_user_data_folder();
  // The number is used up even when the creation fails below, so the ids of working environments
  // may have gaps.
  const int id = ++last_environment;
  Json report = {{"op", "environment"},
                 {"environment", id},
                 {"userDataFolder", narrow(folder)},
                 {"options", options != nullptr}};
  HRESULT result = S_OK;
  // The injected fault takes the place of making the folder, so nothing is created on disk in that
  // case.
  if (injected_fault() == "environment") {
    result = injected_failure("environment", E_ACCESSDENIED);
  } else {
    // The runtime makes the folder, and fails when it cannot.
    const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // A folder left by an earlier run counts as success; any other error becomes access denied.
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
      result = E_ACCESSDENIED;
  }
  report["hresult"] = hresult_text(result);
  // Sent for failures too, and before the handler is queued, so the driver hears of the
  // environment ahead of anything the handler sends.
  send(report);

  ComPtr<Environment> environment;
  if (SUCCEEDED(result))
    environment = ComPtr<Environment>::adopt(new Environment(id, std::move(folder)));
  auto waiting = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  // The task owns what it needs, since it runs from the message queue after this call has
  // returned. On failure the environment is left unset and only the code tells the handler why.
  post_to_ui([waiting, environment, result] { waiting->Invoke(result, environment.get()); });
  return S_OK;
}
