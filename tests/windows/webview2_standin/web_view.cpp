/*
 * Presents a page run by the driver as a WebView2 web view and controller: the program's calls
 * become JSON messages, and the driver's messages become COM events and completed callbacks.
 * handle_driver_message is the way in; it settles waiting requests by their id or hands the
 * message to the live WebView it names, whose on_driver updates state and fires handlers.
 * create_controller only records a request, and the objects are built when the driver answers
 * view-created. Closing the controller closes its view, which then drops incoming messages. The
 * maps and counters here are shared without a lock and belong to the UI thread.
 */
#include "web_view.hpp"

#include <shlwapi.h>

#include <cstdio>
#include <cwctype>
#include <map>
#include <memory>

#include "json_text.hpp"
#include "web_resource.hpp"

namespace standin {

namespace {

// What waits on the UI thread for the driver's answer. Used on the UI thread only.
struct PendingController {
  ComPtr<Environment> environment;
  HWND parent;
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
};
// Keyed by the view id that create_controller assigns. In this map and the next two an entry is
// taken out before its handler is invoked, so a repeated answer finds nothing and no handler runs
// twice.
std::map<int, PendingController> pending_controllers;
std::map<std::int64_t, ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> pending_scripts_run;
std::map<std::string, ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>
    pending_scripts_added;
// Plain pointers that hold no reference. The WebView constructor enters the object and its
// destructor removes it, so an entry lasts as long as the view, and the map does not keep a view
// alive.
std::map<int, WebView*> live_views;
// Each counter is raised before use, so ids start at 1. The 0 that handle_driver_message reads
// when a field is absent therefore matches no entry. The counters are shared by all views, which
// keeps script and call ids distinct between them.
int last_view = 0;
std::int64_t last_call = 0;
std::int64_t last_script = 0;

HRESULT closed_failure() {
  return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

// An absolute URI: a scheme, then a colon.
bool is_absolute_uri(std::wstring_view uri) {
  if (uri.empty() || !std::iswalpha(uri.front()))
    return false;
  for (std::size_t i = 1; i < uri.size(); ++i) {
    const wchar_t c = uri[i];
    // Something must follow the colon: "about:blank" passes and "about:" does not.
    // "localhost:8080" passes too, with localhost taken as the scheme, while "a/b:c" fails at the
    // slash and "index.html" for want of a colon.
    if (c == L':')
      return i + 1 < uri.size();
    if (!std::iswalnum(c) && c != L'+' && c != L'-' && c != L'.')
      return false;
  }
  return false;
}

// A message without the field gives 0.
std::uint64_t navigation_id(const Json& message) {
  return message.value("nav", std::uint64_t{0});
}

// Copies what it needs from the driver's message, so it does not depend on that message
// afterwards. One object serves all handlers of the event, so the last call to put_Cancel decides,
// and navigation_starting reads the result through cancel() once they have returned.
class NavigationStartingArgs final
    : public ComObject<ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgs> {
 public:
  static constexpr const char* kName = "ICoreWebView2NavigationStartingEventArgs";
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2NavigationStartingEventArgs>(iid);
  }
  NavigationStartingArgs(const Json& message)
      : uri_(wide(message.value("uri", ""))),
        user_initiated_(message.value("userInitiated", false)),
        redirected_(message.value("redirected", false)),
        headers_(ComPtr<RequestHeaders>::adopt(
            new RequestHeaders(headers_from_json(message.value("headers", Json::array()))))),
        id_(navigation_id(message)) {}
  bool cancel() const { return cancel_; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return flag(user_initiated_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    return flag(redirected_, value);
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    return headers_.copy_to(headers);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return flag(cancel_, value); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give(id_, id); }

 private:
  static HRESULT flag(bool value, BOOL* out) { return give(value, out); }

  std::wstring uri_;
  bool user_initiated_;
  bool redirected_;
  ComPtr<RequestHeaders> headers_;
  std::uint64_t id_;
  bool cancel_ = false;
};

// The driver gives the error status as the enum's number. A message without a success field reads
// as a failed navigation.
class NavigationCompletedArgs final
    : public ComObject<ICoreWebView2NavigationCompletedEventArgs, NavigationCompletedArgs> {
 public:
  static constexpr const char* kName = "ICoreWebView2NavigationCompletedEventArgs";
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2NavigationCompletedEventArgs>(iid);
  }
  explicit NavigationCompletedArgs(const Json& message)
      : success_(message.value("success", false)),
        status_(static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(message.value("status", 0))),
        id_(navigation_id(message)) {}

  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return give(success_, value); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    return give(status_, status);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give(id_, id); }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  std::uint64_t id_;
};

class ContentLoadingArgs final
    : public ComObject<ICoreWebView2ContentLoadingEventArgs, ContentLoadingArgs> {
 public:
  static constexpr const char* kName = "ICoreWebView2ContentLoadingEventArgs";
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2ContentLoadingEventArgs>(iid);
  }
  explicit ContentLoadingArgs(const Json& message)
      : error_page_(message.value("errorPage", false)), id_(navigation_id(message)) {}

  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    return give(error_page_, value);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give(id_, id); }

 private:
  bool error_page_;
  std::uint64_t id_;
};

class SourceChangedArgs final
    : public ComObject<ICoreWebView2SourceChangedEventArgs, SourceChangedArgs> {
 public:
  static constexpr const char* kName = "ICoreWebView2SourceChangedEventArgs";
  static bool answers_to(REFIID iid) { return is_one_of<ICoreWebView2SourceChangedEventArgs>(iid); }
  explicit SourceChangedArgs(bool new_document) : new_document_(new_document) {}

  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
    return give(new_document_, value);
  }

 private:
  bool new_document_;
};

class DomContentLoadedArgs final
    : public ComObject<ICoreWebView2DOMContentLoadedEventArgs, DomContentLoadedArgs> {
 public:
  static constexpr const char* kName = "ICoreWebView2DOMContentLoadedEventArgs";
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2DOMContentLoadedEventArgs>(iid);
  }
  explicit DomContentLoadedArgs(std::uint64_t id) : id_(id) {}

  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give(id_, id); }

 private:
  std::uint64_t id_;
};

// Keeps the message as JSON text, from which both getters work. For a page that posts the string
// hi, json_ holds it with its quotes: get_WebMessageAsJson returns the quotes too, and
// TryGetWebMessageAsString returns the two letters alone.
class WebMessageArgs final
    : public ComObject<ICoreWebView2WebMessageReceivedEventArgs, WebMessageArgs> {
 public:
  static constexpr const char* kName = "ICoreWebView2WebMessageReceivedEventArgs";
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2WebMessageReceivedEventArgs>(iid);
  }
  WebMessageArgs(std::wstring source, std::wstring json)
      : source_(std::move(source)), json_(std::move(json)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    return give_string(source_, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    return give_string(json_, value);
  }
  // The message's own text when it is a string; E_INVALIDARG for any other value.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (value == nullptr)
      return E_POINTER;
    *value = nullptr;
    // The output is already null at this point, so a message that is a number or an object leaves
    // the caller no stale pointer along with E_INVALIDARG.
    const auto text = json_string_value(json_);
    if (!text)
      return E_INVALIDARG;
    return give_string(*text, value);
  }

 private:
  std::wstring source_;
  std::wstring json_;
};

// Collects the handlers' verdict on a new window. The decided callback runs when DeferralCount
// settles and reads handled_ at that moment, so a handler may take a deferral and call put_Handled
// later. With no call to put_Handled the verdict is false.
class NewWindowArgs final
    : public ComObject<ICoreWebView2NewWindowRequestedEventArgs, NewWindowArgs> {
 public:
  static constexpr const char* kName = "ICoreWebView2NewWindowRequestedEventArgs";
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2NewWindowRequestedEventArgs>(iid);
  }
  NewWindowArgs(const Json& message, std::function<void(bool handled, bool new_window)> decided)
      : uri_(wide(message.value("uri", ""))),
        user_initiated_(message.value("userInitiated", false)),
        deferrals_([this, decided = std::move(decided)] {
          decided(handled_, static_cast<bool>(new_window_));
        }) {}
  void handlers_returned() { deferrals_.handlers_returned(); }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri_, uri); }
  // The stand-in opens no second web view; a window offered here is refused.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    // Null is the one value accepted, so new_window_ stays empty and decided gets false as its
    // second argument.
    if (window != nullptr)
      return not_implemented("ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow");
    new_window_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    return new_window_.copy_to(window);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give(handled_, handled); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return give(user_initiated_, value);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (deferral == nullptr)
      return E_POINTER;
    // This reference keeps the object and its DeferralCount alive until the deferral is completed.
    // A deferral that is never completed holds both the object and the decision back.
    AddRef();
    *deferral = new Deferral([this, complete = deferrals_.take()] {
      // Has to precede Release, which may destroy this object and the count that complete works
      // on.
      complete();
      Release();
    });
    return S_OK;
  }
  STANDIN_NOT_MODELED(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures,
                      ICoreWebView2WindowFeatures**)

 private:
  std::wstring uri_;
  bool user_initiated_;
  bool handled_ = false;
  ComPtr<ICoreWebView2> new_window_;
  DeferralCount deferrals_;
};

// A message that names no context counts as OTHER.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT resource_context(const Json& message) {
  return static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(
      message.value("context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER)));
}

// Closes the program's windows as a user would: WM_CLOSE to each view's top-level window, or,
// before there is a view, to the UI thread's visible top-level windows.
void close_program_windows() {
  std::vector<HWND> windows;
  for (const auto& [id, view] : live_views) {
    // Several views can sit in one top-level window, so each root is collected once and gets a
    // single WM_CLOSE.
    HWND root = GetAncestor(view->parent(), GA_ROOT);
    if (root != nullptr && std::find(windows.begin(), windows.end(), root) == windows.end())
      windows.push_back(root);
  }
  if (windows.empty()) {
    // The callback must convert to a plain function pointer and so cannot capture; the vector
    // travels through the LPARAM instead. Windows with an owner, such as dialogs, are left out,
    // and returning TRUE keeps the enumeration going.
    EnumThreadWindows(
        ui_thread_id(),
        [](HWND window, LPARAM found) {
          if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr)
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
  }
  // Posting does not wait for a window to react, so the number sent below counts windows asked to
  // close, not windows closed. It is 0 when none was found.
  for (HWND window : windows)
    PostMessageW(window, WM_CLOSE, 0, 0);
  send({{"op", "closing"}, {"windows", windows.size()}});
}

}  // namespace

// Writes the whole set each time, so whoever receives it needs no earlier message to make sense of
// it.
Json SettingValues::to_json() const {
  return {{"IsScriptEnabled", script},
          {"IsWebMessageEnabled", web_message},
          {"AreDefaultScriptDialogsEnabled", default_script_dialogs},
          {"IsStatusBarEnabled", status_bar},
          {"AreDevToolsEnabled", dev_tools},
          {"AreDefaultContextMenusEnabled", default_context_menus},
          {"AreHostObjectsAllowed", host_objects},
          {"IsZoomControlEnabled", zoom_control},
          {"IsBuiltInErrorPageEnabled", built_in_error_page},
          {"AreBrowserAcceleratorKeysEnabled", browser_accelerator_keys},
          {"UserAgent", narrow(user_agent)}};
}

Settings::Settings(int view) : view_(view) {}

// Sends the values as they stand, so a setter must store its new value before calling this.
void Settings::changed() {
  send({{"op", "settings"}, {"view", view_}, {"settings", values_.to_json()}});
}

HRESULT Settings::get_UserAgent(LPWSTR* value) {
  return give_string(values_.user_agent, value);
}

HRESULT Settings::put_UserAgent(LPCWSTR value) {
  if (value == nullptr)
    return E_INVALIDARG;
  values_.user_agent = value;
  changed();
  return S_OK;
}

// Settings gets the same id, so the messages it sends name this view.
WebView::WebView(int id, ComPtr<Environment> environment, HWND parent)
    : id_(id),
      environment_(std::move(environment)),
      parent_(parent),
      settings_(ComPtr<Settings>::adopt(new Settings(id))) {
  live_views[id_] = this;
}

// Ends the routing of driver messages to this object. It sends nothing: close-view comes from
// close() alone.
WebView::~WebView() {
  live_views.erase(id_);
}

// Sends close-view at the first call only. It uses send directly, because send_for_view refuses as
// soon as closed_ is set.
void WebView::close() {
  if (closed_)
    return;
  closed_ = true;
  send({{"op", "close-view"}, {"view", id_}});
}

// Takes the message by value in order to add the view id to the copy. Once the view is closed it
// sends nothing and returns false.
bool WebView::send_for_view(Json message) {
  if (closed_)
    return false;
  message["view"] = id_;
  send(message);
  return true;
}

// State is updated before the matching event fires, so a handler that calls get_Source,
// get_CanGoBack or get_DocumentTitle already sees the new value.
void WebView::on_driver(const Incoming& incoming) {
  const Json& message = incoming.head;
  const std::string op = message.value("op", "");
  // Messages can still arrive after the program has closed the view while holding a reference to
  // it; they are dropped.
  if (closed_)
    return;
  auto* self = static_cast<ICoreWebView2*>(this);
  // The view may be released by a handler; it lives to the end of this message.
  ComPtr<WebView> keep = ComPtr<WebView>::share(this);
  if (op == "navigation-starting") {
    navigation_starting(message);
  } else if (op == "source-changed") {
    source_ = wide(message.value("uri", ""));
    auto args =
        ComPtr<SourceChangedArgs>::adopt(new SourceChangedArgs(message.value("newDocument", true)));
    source_changed_.fire(self, args.get());
  } else if (op == "content-loading") {
    // The document takes the settings kept when its navigation started, not the present ones, so a
    // change made in between waits for the next document. A navigation with no entry falls back to
    // the present values.
    const auto found = navigation_settings_.find(navigation_id(message));
    document_settings_ = found != navigation_settings_.end() ? found->second : settings_->values();
    auto args = ComPtr<ContentLoadingArgs>::adopt(new ContentLoadingArgs(message));
    content_loading_.fire(self, args.get());
  } else if (op == "history-changed") {
    can_go_back_ = message.value("canGoBack", false);
    can_go_forward_ = message.value("canGoForward", false);
    history_changed_.fire(self, static_cast<IUnknown*>(nullptr));
  } else if (op == "dom-content-loaded") {
    auto args =
        ComPtr<DomContentLoadedArgs>::adopt(new DomContentLoadedArgs(navigation_id(message)));
    dom_content_loaded_.fire(self, args.get());
  } else if (op == "navigation-completed") {
    // The navigation is over and its entry has no further use; kept, the map would grow with each
    // navigation.
    navigation_settings_.erase(navigation_id(message));
    auto args = ComPtr<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(message));
    navigation_completed_.fire(self, args.get());
  } else if (op == "title") {
    title_ = wide(message.value("title", ""));
    document_title_changed_.fire(self, static_cast<IUnknown*>(nullptr));
  } else if (op == "web-message") {
    web_message(message);
  } else if (op == "request") {
    resource_requested(incoming);
  } else if (op == "new-window") {
    new_window_requested(message);
  } else {
    log("webview2-standin: an unknown message from the driver: " + op);
  }
}

// The handlers run inside fire, so by the next statement their choices about cancelling and
// settings are final and can be reported to the driver in one decision.
void WebView::navigation_starting(const Json& message) {
  auto args = ComPtr<NavigationStartingArgs>::adopt(new NavigationStartingArgs(message));
  navigation_starting_.fire(static_cast<ICoreWebView2*>(this), args.get());
  // What the handlers leave is what this navigation's document gets.
  const std::uint64_t id = navigation_id(message);
  // A cancelled navigation gets no entry, as there is no document for it to apply to.
  if (!args->cancel())
    navigation_settings_[id] = settings_->values();
  // The decision is sent for allowed and cancelled navigations alike. If a handler closed the view
  // meanwhile, send_for_view drops it.
  send_for_view({{"op", "decision"},
                 {"nav", id},
                 {"cancel", args->cancel()},
                 {"settings", settings_->values().to_json()}});
}

void WebView::web_message(const Json& message) {
  std::wstring json = wide(message.value("json", "null"));
  // The test uses the settings of the loaded document, so switching web messages on or off takes
  // effect with the next one. A message refused here is reported back to the driver, and no
  // handler sees it.
  if (!document_settings_.web_message) {
    send_for_view({{"op", "web-message-dropped"}, {"json", message.value("json", "")}});
    return;
  }
  auto args =
      ComPtr<WebMessageArgs>::adopt(new WebMessageArgs(wide(message.value("source", "")), json));
  web_message_received_.fire(static_cast<ICoreWebView2*>(this), args.get());
}

// Turns a request from the driver into event arguments and fires the event. If no handler leaves a
// deferral open, the answer goes out before this returns; otherwise it follows when the last
// deferral completes.
void WebView::resource_requested(const Incoming& incoming) {
  const Json& message = incoming.head;
  const std::int64_t request_id = message.value("request", std::int64_t{0});
  ComPtr<IStream> content;
  // The presence of the field, not its value, marks a request with a body. SHCreateMemStream
  // copies the bytes, so the stream stays valid after the incoming message is gone, as a deferral
  // may require.
  if (message.contains("length")) {
    content = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(incoming.bytes.data()),
                          static_cast<UINT>(incoming.bytes.size())));
  }
  auto request = ComPtr<Request>::adopt(
      new Request(wide(message.value("uri", "")), wide(message.value("method", "GET")),
                  std::move(content), headers_from_json(message.value("headers", Json::array()))));
  auto args = ComPtr<ResourceRequestedArgs>::adopt(
      new ResourceRequestedArgs(request, resource_context(message),
                                [request_id](ComPtr<ICoreWebView2WebResourceResponse> response) {
                                  // Works from the request id alone and does not touch the view,
                                  // so a deferral completed after the view is gone can still send
                                  // its answer.
                                  send_answer(request_id, response);
                                }));
  web_resource_requested_.fire(static_cast<ICoreWebView2*>(this), args.get());
  // Has to follow fire. It tells the count that no further handler will take a deferral, and
  // without it no answer would ever be sent, even with none taken.
  args->handlers_returned();
}

void WebView::new_window_requested(const Json& message) {
  const std::int64_t window = message.value("window", std::int64_t{0});
  // The lambda copies the view id and the window number instead of holding the view, so a late
  // deferral can still deliver its decision after the view has been destroyed. The second argument
  // is ignored, since put_NewWindow accepts no window.
  auto args = ComPtr<NewWindowArgs>::adopt(new NewWindowArgs(message, [view = id_, window](
                                                                          bool handled, bool) {
    send({{"op", "new-window-decision"}, {"view", view}, {"window", window}, {"handled", handled}});
  }));
  new_window_requested_.fire(static_cast<ICoreWebView2*>(this), args.get());
  args->handlers_returned();
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  return settings_.copy_to(settings);
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  return give_string(source_, uri);
}

// Success means that the request was sent, not that the page loaded. get_Source keeps its old
// value until the driver reports source-changed, and the outcome comes with navigation-completed.
HRESULT WebView::Navigate(LPCWSTR uri) {
  if (closed_)
    return closed_failure();
  if (uri == nullptr || !is_absolute_uri(uri))
    return E_INVALIDARG;
  send_for_view({{"op", "navigate"}, {"uri", narrow(uri)}});
  return S_OK;
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
  if (closed_)
    return closed_failure();
  if (html == nullptr)
    return E_INVALIDARG;
  // The limit is measured on the narrowed text, not on the count of wide characters: 2 * 1024 *
  // 1024 = 2,097,152 bytes are accepted and one more is refused.
  const std::string text = narrow(html);
  // The runtime takes at most 2 MB of content this way.
  if (text.size() > 2 * 1024 * 1024)
    return E_INVALIDARG;
  send_for_view({{"op", "navigate-to-string"}, {"html", text}});
  return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (closed_)
    return closed_failure();
  if (script == nullptr)
    return E_INVALIDARG;
  const std::string id = std::to_string(++last_script);
  // Stored before the message goes out, so the entry is there when script-added comes back.
  // Without a handler there is no entry, and that answer is ignored.
  if (handler != nullptr)
    pending_scripts_added[id] =
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
  send_for_view({{"op", "add-script"}, {"id", id}, {"script", narrow(script)}});
  return S_OK;
}

// The id is passed on without a check against the scripts added, so an unknown one also returns
// S_OK.
HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  if (closed_)
    return closed_failure();
  if (id == nullptr)
    return E_INVALIDARG;
  send_for_view({{"op", "remove-script"}, {"id", narrow(id)}});
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (closed_)
    return closed_failure();
  if (script == nullptr)
    return E_INVALIDARG;
  const std::int64_t call = ++last_call;
  if (handler != nullptr)
    pending_scripts_run[call] = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
  // wantsResult tells the driver whether a handler waits for the value; the call number is what
  // its executed message must carry to find that handler.
  send_for_view({{"op", "execute"},
                 {"call", call},
                 {"script", narrow(script)},
                 {"wantsResult", handler != nullptr}});
  return S_OK;
}

HRESULT WebView::Reload() {
  if (closed_)
    return closed_failure();
  send_for_view({{"op", "reload"}});
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  if (closed_)
    return closed_failure();
  // Malformed JSON is refused before the settings are looked at, so it gives E_INVALIDARG even
  // when web messages are off.
  if (json == nullptr || !is_json(json))
    return E_INVALIDARG;
  // As in web_message, the loaded document's settings count. Changing the setting on a page
  // already loaded does not change the result here.
  if (!document_settings_.web_message)
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  send_for_view({{"op", "post-message"}, {"json", narrow(json)}, {"kind", "json"}});
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  if (closed_)
    return closed_failure();
  if (text == nullptr)
    return E_INVALIDARG;
  if (!document_settings_.web_message)
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // Written as JSON here, where a lone surrogate can still be escaped.
  send_for_view(
      {{"op", "post-message"}, {"json", narrow(json_string_literal(text))}, {"kind", "string"}});
  return S_OK;
}

HRESULT WebView::get_BrowserProcessId(UINT32* value) {
  return give(browser_process_id(), value);
}

HRESULT WebView::get_CanGoBack(BOOL* value) {
  return give(can_go_back_, value);
}

HRESULT WebView::get_CanGoForward(BOOL* value) {
  return give(can_go_forward_, value);
}

// With nothing to go back to, the call succeeds and sends nothing. The flag is as fresh as the
// last history-changed message, and this call does not alter it.
HRESULT WebView::GoBack() {
  if (closed_)
    return closed_failure();
  if (can_go_back_)
    send_for_view({{"op", "go-back"}});
  return S_OK;
}

HRESULT WebView::GoForward() {
  if (closed_)
    return closed_failure();
  if (can_go_forward_)
    send_for_view({{"op", "go-forward"}});
  return S_OK;
}

HRESULT WebView::Stop() {
  if (closed_)
    return closed_failure();
  send_for_view({{"op", "stop"}});
  return S_OK;
}

HRESULT WebView::get_DocumentTitle(LPWSTR* title) {
  return give_string(title_, title);
}

// The answer is a constant FALSE; no message from the driver changes it.
HRESULT WebView::get_ContainsFullScreenElement(BOOL* value) {
  return give(FALSE, value);
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (closed_)
    return closed_failure();
  // The range test relies on ALL being the lowest value of the enum and OTHER the highest.
  if (uri == nullptr || context < COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
      context > COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER)
    return E_INVALIDARG;
  // The injected fault strikes before the filter is stored or sent, so a failed call leaves no
  // trace in either place.
  if (injected_fault() == "filter")
    return injected_failure("filter", E_FAIL);
  // Equal filters are not merged: adding the same one twice stores two entries, and removing both
  // takes two calls.
  filters_.push_back({uri, context});
  send_for_view(
      {{"op", "add-filter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (closed_)
    return closed_failure();
  if (uri == nullptr)
    return E_INVALIDARG;
  // The URI pattern must be the same character for character, and the context must be equal too.
  // One entry is removed per call, and the driver is told only if one was found.
  const auto found = std::find_if(filters_.begin(), filters_.end(), [&](const Filter& filter) {
    return filter.uri == uri && filter.context == context;
  });
  if (found == filters_.end())
    return E_INVALIDARG;
  filters_.erase(found);
  send_for_view(
      {{"op", "remove-filter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
  return S_OK;
}

HRESULT WebView::get_Environment(ICoreWebView2Environment** environment) {
  return environment_.copy_to(environment);
}

Controller::Controller(ComPtr<WebView> view) : view_(std::move(view)) {}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  return give(visible_, visible);
}

// Sends the state even if it has not changed, unlike zoom_changed.
HRESULT Controller::put_IsVisible(BOOL visible) {
  if (closed_)
    return closed_failure();
  visible_ = visible != FALSE;
  send({{"op", "visible"}, {"view", view_->id()}, {"visible", visible_}});
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  return give(bounds_, bounds);
}

HRESULT Controller::put_Bounds(RECT bounds) {
  if (closed_)
    return closed_failure();
  bounds_ = bounds;
  // The driver gets a position and a size, not four edges: left 10, top 20, right 810 and bottom
  // 620 become x 10, y 20, width 800 and height 600.
  send({{"op", "bounds"},
        {"view", view_->id()},
        {"x", bounds.left},
        {"y", bounds.top},
        {"width", bounds.right - bounds.left},
        {"height", bounds.bottom - bounds.top}});
  return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* zoom) {
  return give(zoom_, zoom);
}

HRESULT Controller::put_ZoomFactor(double zoom) {
  if (closed_)
    return closed_failure();
  // Written as a negated comparison so that NaN is refused along with zero and negative values;
  // zoom <= 0 would let it through.
  if (!(zoom > 0))
    return E_INVALIDARG;
  zoom_changed(zoom);
  return S_OK;
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
  if (closed_)
    return closed_failure();
  // Checked before the bounds are applied, so a bad zoom factor leaves both values as they were.
  if (!(zoom > 0))
    return E_INVALIDARG;
  put_Bounds(bounds);
  zoom_changed(zoom);
  return S_OK;
}

// Setting the present factor again sends no message and raises no event, which also ends the
// exchange if a handler sets the value it was just told about.
void Controller::zoom_changed(double zoom) {
  if (zoom == zoom_)
    return;
  zoom_ = zoom;
  send({{"op", "zoom"}, {"view", view_->id()}, {"zoom", zoom}});
  // The event is posted, not fired here, so the setter returns to the program before its handlers
  // run. The captured reference keeps the controller alive until then.
  ComPtr<Controller> self = ComPtr<Controller>::share(this);
  post_to_ui([self] {
    self->zoom_factor_changed_.fire(static_cast<ICoreWebView2Controller*>(self.get()),
                                    static_cast<IUnknown*>(nullptr));
  });
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  if (closed_)
    return closed_failure();
  send({{"op", "focus"}, {"view", view_->id()}, {"reason", static_cast<int>(reason)}});
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
  return give(view_->parent(), parent);
}

// Nothing is sent to the driver; the new parent is only recorded on the view.
HRESULT Controller::put_ParentWindow(HWND parent) {
  if (closed_)
    return closed_failure();
  view_->set_parent(parent);
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  return closed_ ? closed_failure() : S_OK;
}

// A second Close is a success, where other calls on a closed controller fail. Closing the view as
// well makes a program that still holds its ICoreWebView2 get errors from calls such as Navigate.
HRESULT Controller::Close() {
  if (closed_)
    return S_OK;
  closed_ = true;
  view_->close();
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
  if (view == nullptr)
    return E_POINTER;
  // The output is cleared, so a caller that ignores the failure does not go on with an old
  // pointer.
  if (closed_) {
    *view = nullptr;
    return closed_failure();
  }
  return view_.copy_to(view);
}

// Records the fault in the log and with the driver, then returns the result unchanged, so a caller
// can report and fail in one statement.
HRESULT injected_failure(const char* fault, HRESULT result) {
  log(std::string("webview2-standin: injected fault '") + fault + "': " + hresult_text(result));
  send({{"op", "fault"}, {"fault", fault}, {"hresult", hresult_text(result)}});
  return result;
}

void create_controller(ComPtr<Environment> environment, HWND parent,
                       ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler) {
  if (injected_fault() == "controller") {
    const HRESULT failure = injected_failure("controller", E_ABORT);
    // Posted so that the handler runs after create_controller has returned, as it does when the
    // driver answers.
    post_to_ui([handler, failure] { handler->Invoke(failure, nullptr); });
    return;
  }
  const int id = ++last_view;
  pending_controllers[id] = {std::move(environment), parent, std::move(handler)};
  // The environment was moved into the map above and the parameter no longer holds it, so its id
  // is read from the stored entry.
  send({{"op", "create-view"},
        {"view", id},
        {"environment", pending_controllers[id].environment->id()}});
}

void handle_driver_message(Incoming& message) {
  const Json& head = message.head;
  const std::string op = head.value("op", "");
  // These are tested before the general routing by view: they carry a view id as well, but no
  // WebView with that id is alive yet.
  if (op == "view-created" || op == "view-failed") {
    const auto found = pending_controllers.find(head.value("view", 0));
    if (found == pending_controllers.end())
      return;
    PendingController pending = std::move(found->second);
    pending_controllers.erase(found);
    if (op == "view-failed") {
      log("webview2-standin: the driver could not open a page: " + head.value("error", ""));
      pending.handler->Invoke(E_FAIL, nullptr);
      return;
    }
    // The view enters live_views in its constructor, so it can be found before the handler learns
    // of it. These two pointers last until the end of the block: if the handler keeps no reference
    // to the controller, controller and view are destroyed here.
    auto view = ComPtr<WebView>::adopt(
        new WebView(head.value("view", 0), pending.environment, pending.parent));
    auto controller = ComPtr<Controller>::adopt(new Controller(view));
    pending.handler->Invoke(S_OK, controller.get());
  } else if (op == "executed") {
    const auto found = pending_scripts_run.find(head.value("call", std::int64_t{0}));
    if (found == pending_scripts_run.end())
      return;
    auto handler = std::move(found->second);
    pending_scripts_run.erase(found);
    // The converted string is a temporary that lives until Invoke returns, so a handler that needs
    // the text later has to copy it.
    handler->Invoke(S_OK, wide(head.value("json", "null")).c_str());
  } else if (op == "script-added") {
    const auto found = pending_scripts_added.find(head.value("id", ""));
    if (found == pending_scripts_added.end())
      return;
    auto handler = std::move(found->second);
    pending_scripts_added.erase(found);
    handler->Invoke(S_OK, wide(head.value("id", "")).c_str());
  } else if (op == "close") {
    close_program_windows();
  } else if (head.contains("view")) {
    const auto found = live_views.find(head.value("view", 0));
    // A message for a view already destroyed is ignored without a log entry, since the driver may
    // have sent it before it heard of the closing.
    if (found != live_views.end())
      found->second->on_driver(message);
  } else {
    log("webview2-standin: an unknown message from the driver: " + op);
  }
}

}  // namespace standin
