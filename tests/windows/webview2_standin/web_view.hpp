// The environment, the controller, the web view and its settings. Each lives on the UI thread;
// what happens in the page reaches them as the driver's messages, through that thread's queue.
#pragma once

#include <WebView2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "com.hpp"
#include "driver_link.hpp"

namespace standin {

// Every setting, TRUE by default as the runtime has them.
struct SettingValues {
  bool script = true;
  bool web_message = true;
  bool default_script_dialogs = true;
  bool status_bar = true;
  bool dev_tools = true;
  bool default_context_menus = true;
  bool host_objects = true;
  bool zoom_control = true;
  bool built_in_error_page = true;
  bool browser_accelerator_keys = true;
  // The one setting held as text. Being a std::wstring, it makes each SettingValues a full copy
  // that shares nothing with the object it was copied from.
  std::wstring user_agent;

  // C++ cannot list a struct's members by itself, so a field added above has to be added in this
  // function's body too.
  Json to_json() const;
};

// ComObject receives the class itself as its second argument, so it can reach the static kName and
// answers_to without a virtual call. Both have to stay public for that.
class Settings final : public ComObject<ICoreWebView2Settings3, Settings> {
 public:
  static constexpr const char* kName = "ICoreWebView2Settings";
  // Lists the whole chain of interface versions, since a host may ask for an older one than the
  // class derives from. Moving to a newer version means changing the ComObject argument and this
  // list together; until then a query for a later version finds no match here.
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2Settings, ICoreWebView2Settings2, ICoreWebView2Settings3>(iid);
  }
  explicit Settings(int view);
  // Returns a reference to the live values, which later put_ calls change. A caller that needs the
  // settings as they were at some moment must copy the struct.
  const SettingValues& values() const { return values_; }

// Pastes Name into a getter and setter pair over one bool of values_. For example,
// (IsZoomControlEnabled, zoom_control) gives get_IsZoomControlEnabled and
// put_IsZoomControlEnabled. A null out pointer gives E_POINTER and nothing is written. The setter
// folds a BOOL to a bool: 5 differs from FALSE, so it is stored as true. It does not compare with
// the old value, so changed() runs even when the same value is put again.
#define STANDIN_SETTING(Name, field)                           \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
    if (value == nullptr)                                      \
      return E_POINTER;                                        \
    *value = to_bool(values_.field);                           \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
    values_.field = value != FALSE;                            \
    changed();                                                 \
    return S_OK;                                               \
  }
  // Name and field are paired by hand. The fields are all bool, so a wrong pairing would still
  // compile and one setting would silently drive another.
  STANDIN_SETTING(IsScriptEnabled, script)
  STANDIN_SETTING(IsWebMessageEnabled, web_message)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, default_script_dialogs)
  STANDIN_SETTING(IsStatusBarEnabled, status_bar)
  STANDIN_SETTING(AreDevToolsEnabled, dev_tools)
  STANDIN_SETTING(AreDefaultContextMenusEnabled, default_context_menus)
  STANDIN_SETTING(AreHostObjectsAllowed, host_objects)
  STANDIN_SETTING(IsZoomControlEnabled, zoom_control)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, built_in_error_page)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, browser_accelerator_keys)
#undef STANDIN_SETTING
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
  // Written outside the macro because the value is text: it is kept in a std::wstring, not folded
  // to a bool.
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;

 private:
  // The macro's setters call this after they store the field, so it finds the new state already in
  // values_. A new setter must keep that order.
  void changed();

  // The view is known by number, not by pointer. WebView holds a ComPtr to its Settings, so a
  // counted pointer back would form a cycle and neither would ever be released.
  int view_;
  SettingValues values_;
};

class Environment final : public ComObject<ICoreWebView2Environment2, Environment> {
 public:
  static constexpr const char* kName = "ICoreWebView2Environment";
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2Environment, ICoreWebView2Environment2>(iid);
  }
  // The folder is taken by value, so the environment owns its own string and does not depend on
  // the caller's buffer.
  Environment(int id, std::wstring user_data_folder);
  int id() const { return id_; }

  // The controller is delivered through the handler, not through the return value. A success code
  // here says only that the request was accepted; creation can still fail later, and the handler
  // is told so.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override;
  // By WebView2's convention a string handed out through an LPWSTR* belongs to the caller, who
  // frees it with CoTaskMemFree. The same goes for the user agent, source and title getters.
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
  // The stand-in never updates: the event is kept and never raised.
  STANDIN_EVENT(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler,
                new_browser_version_available_)
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* content, LPCWSTR headers,
                           ICoreWebView2WebResourceRequest** request) override;

 private:
  int id_;
  std::wstring user_data_folder_;
  Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_browser_version_available_;
};

class WebView final : public ComObject<ICoreWebView2_2, WebView> {
 public:
  static constexpr const char* kName = "ICoreWebView2";
  // Both versions are answered by the same object, so a host can start with ICoreWebView2 and
  // query it for ICoreWebView2_2.
  static bool answers_to(REFIID iid) { return is_one_of<ICoreWebView2, ICoreWebView2_2>(iid); }
  WebView(int id, ComPtr<Environment> environment, HWND parent);
  ~WebView() override;

  int id() const { return id_; }
  HWND parent() const { return parent_; }
  // Changes only the stored handle. Controller has no window field of its own, so this is the one
  // copy the two classes share.
  void set_parent(HWND parent) { parent_ = parent; }
  // After the controller's Close: the view no longer navigates, runs scripts or raises events.
  void close();
  // A message from the driver about this view, on the UI thread.
  void on_driver(const Incoming& message);

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  // Returns before the page has loaded. The outcome is reported through the navigation events, so
  // a host should add its handlers before it calls this.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                navigation_starting_)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                navigation_completed_)
  // Frames are not modelled: these events are kept and never raised.
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                frame_navigation_starting_)
  STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                frame_navigation_completed_)
  // Dialogs and permissions are answered by the browser's defaults; its process never fails.
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler,
                script_dialog_opening_)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler,
                permission_requested_)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  // The id is the one passed to the completion handler of AddScriptToExecuteOnDocumentCreated, so
  // a script can be removed only after that handler has run. Documents that already ran the script
  // are not affected.
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  // The result comes back through the UI thread's queue. A caller that blocks that thread while
  // waiting for the handler would wait forever; it has to keep pumping messages.
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  // The interface's methods are pure virtual, so the class could not be created if one lacked an
  // override. This macro covers the calls that have no model, and takes parameter types without
  // names.
  STANDIN_NOT_MODELED(ICoreWebView2, CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT,
                      IStream*, ICoreWebView2CapturePreviewCompletedHandler*)
  HRESULT STDMETHODCALLTYPE Reload() override;
  // The text must be valid JSON, and the page receives the parsed value: {"a":1} arrives as an
  // object. Through PostWebMessageAsString the same text arrives as a plain string.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler,
                web_message_received_)
  STANDIN_NOT_MODELED(ICoreWebView2, CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GoBack() override;
  HRESULT STDMETHODCALLTYPE GoForward() override;
  STANDIN_NOT_MODELED(ICoreWebView2, GetDevToolsProtocolEventReceiver, LPCWSTR,
                      ICoreWebView2DevToolsProtocolEventReceiver**)
  HRESULT STDMETHODCALLTYPE Stop() override;
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler,
                new_window_requested_)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler,
                document_title_changed_)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  STANDIN_NOT_MODELED(ICoreWebView2, AddHostObjectToScript, LPCWSTR, VARIANT*)
  STANDIN_NOT_MODELED(ICoreWebView2, RemoveHostObjectFromScript, LPCWSTR)
  STANDIN_NOT_MODELED(ICoreWebView2, OpenDevToolsWindow)
  // Full screen is never entered.
  STANDIN_EVENT(ContainsFullScreenElementChanged,
                ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                contains_full_screen_element_changed_)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override;
  // Adding a handler is not enough for this event: in WebView2 it is raised only for requests that
  // match a filter added below.
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                web_resource_requested_)
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  // A filter is identified by its uri and its context together, so both must be the ones it was
  // added with.
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  // window.close() is not modelled: the event is kept and never raised.
  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler,
                window_close_requested_)

  // ICoreWebView2_2
  STANDIN_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler,
                web_resource_response_received_)
  STANDIN_NOT_MODELED(ICoreWebView2_2, NavigateWithWebResourceRequest,
                      ICoreWebView2WebResourceRequest*)
  STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, dom_content_loaded_)
  STANDIN_NOT_MODELED(ICoreWebView2_2, get_CookieManager, ICoreWebView2CookieManager**)
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;

 private:
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };

  // Takes the message by value, so it can be altered or moved from without touching the caller's
  // copy. It gives a bool, which a COM method has to turn into an HRESULT itself.
  bool send_for_view(Json message);
  // Names differ by one underscore here: navigation_starting handles the driver's message, while
  // navigation_starting_ is the list of the host's handlers. The same goes for
  // new_window_requested.
  void navigation_starting(const Json& message);
  void web_message(const Json& message);
  // Takes the whole Incoming, where its neighbours need only the JSON.
  void resource_requested(const Incoming& message);
  void new_window_requested(const Json& message);

  int id_;
  // A counted reference, so the environment outlives its views even if the host has released it.
  ComPtr<Environment> environment_;
  // A plain handle with no ownership: the window belongs to the host.
  HWND parent_;
  ComPtr<Settings> settings_;
  // Kept apart from the controller's flag of the same name, because the host may still hold a
  // pointer to the view after the controller is closed.
  bool closed_ = false;
  // Gives the view a source to report before its first navigation.
  std::wstring source_ = L"about:blank";
  std::wstring title_;
  // Both flags are copies kept on the UI thread, so they can lag behind the page until its
  // messages are handled. They start false because a new view has no history.
  bool can_go_back_ = false;
  bool can_go_forward_ = false;
  // The settings a document was loaded with: the runtime reads them as it starts loading.
  SettingValues document_settings_;
  // Holds a separate copy of the settings under each key, so a put_ made while a navigation is
  // under way does not alter what was stored for it.
  std::map<std::uint64_t, SettingValues> navigation_settings_;
  // A vector does not rule out equal entries, so code that adds or removes filters has to decide
  // what a repeated pair means.
  std::vector<Filter> filters_;

  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Handlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
  Handlers<ICoreWebView2HistoryChangedEventHandler> history_changed_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  // Has the same type as the main frame's list, so passing the wrong one to STANDIN_EVENT would
  // compile and mix frame handlers with page handlers.
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed_;
  Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_opening_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> document_title_changed_;
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler>
      contains_full_screen_element_changed_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_;
  Handlers<ICoreWebView2WebResourceResponseReceivedEventHandler> web_resource_response_received_;
  Handlers<ICoreWebView2DOMContentLoadedEventHandler> dom_content_loaded_;
};

// Holds the view by counted reference, while the view has no pointer back, so there is no cycle.
// Bounds, zoom and visibility live here; the parent window lives in the view.
class Controller final : public ComObject<ICoreWebView2Controller, Controller> {
 public:
  static constexpr const char* kName = "ICoreWebView2Controller";
  static bool answers_to(REFIID iid) { return is_one_of<ICoreWebView2Controller>(iid); }
  explicit Controller(ComPtr<WebView> view);

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  // The RECT gives edges, not a size: {10, 20, 810, 620} is 800 wide and 600 high.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
  STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler, zoom_factor_changed_)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  // Focus moves and keys are not modelled: these events are kept and never raised.
  STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler,
                move_focus_requested_)
  STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler, got_focus_)
  STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler, lost_focus_)
  STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler,
                accelerator_key_pressed_)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  // The new handle has to reach the view through set_parent, because the view's copy is the one
  // that is kept.
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  // Ends the view's work but not its lifetime: both objects remain until their last reference is
  // released, so calls can still arrive afterwards.
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;

 private:
  // Two public methods take a zoom factor, put_ZoomFactor and SetBoundsAndZoomFactor. A change in
  // how zoom is stored or reported must hold for both.
  void zoom_changed(double zoom);

  ComPtr<WebView> view_;
  bool closed_ = false;
  bool visible_ = true;
  // The braces zero the rectangle. RECT is a plain C struct, and without them its edges would be
  // indeterminate until set.
  RECT bounds_{};
  // A factor, not a percentage: 1.0 is 100%, 1.5 is 150%.
  double zoom_ = 1.0;
  Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_factor_changed_;
  Handlers<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_requested_;
  // Shares its handler type with lost_focus_, so swapping the two lists would not be caught by the
  // compiler.
  Handlers<ICoreWebView2FocusChangedEventHandler> got_focus_;
  Handlers<ICoreWebView2FocusChangedEventHandler> lost_focus_;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed_;
};

// Asks the driver for a page for a new view; the handler gets the controller (or the failure)
// later on the UI thread.
void create_controller(ComPtr<Environment> environment, HWND parent,
                       ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler);

// The failure that an injected fault gives, and the record the driver keeps of it.
HRESULT injected_failure(const char* fault, HRESULT result);

}  // namespace standin
