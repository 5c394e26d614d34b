#include "shell/webkit_view.hpp"

#if defined(__WXGTK__)

#include <array>

#include "bridge/message_reader.hpp"

namespace kelti::shell {

namespace {

// Frees what GLib hands out.
struct Unref {
  void operator()(JSCValue* value) const { g_object_unref(value); }
  void operator()(char* text) const { g_free(text); }
};
using Value = std::unique_ptr<JSCValue, Unref>;
using Text = std::unique_ptr<char, Unref>;

// Measured on the script value itself, which the handler holds without copying its text:
// 1 when it is longer than `limit` UTF-16 units (at least one byte of UTF-8 each, so more
// bytes than the limit), 2 when it holds a lone surrogate, else 0.
constexpr const char* kMeasure =
    "(function (s, limit) {"
    "  if (s.length > limit) return 1;"
    "  return /[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?:^|[^\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/"
    "      .test(s) ? 2 : 0;"
    "})";
constexpr const char* kHead = "(function (s, n) { return s.slice(0, n); })";

Value call(JSCValue* value, const char* function, GType second_type, int second) {
  Value code(jsc_context_evaluate(jsc_value_get_context(value), function, -1));
  return Value(
      jsc_value_function_call(code.get(), JSC_TYPE_VALUE, value, second_type, second, G_TYPE_NONE));
}

PageMessageRead read_script_message(JSCValue* value) {
  if (!jsc_value_is_string(value))
    return fail(bridge::wire::UnreadMessage{"a call message must be a JSON text posted as a string",
                                            std::nullopt, std::nullopt});
  Value measure = call(value, kMeasure, G_TYPE_INT, static_cast<int>(bridge::kMessageSizeLimit));
  const int verdict = measure ? jsc_value_to_int32(measure.get()) : 0;
  if (verdict != 0) {
    // Only the head, where the call's token and id are; lossy, as nothing else is read.
    Value head = call(value, kHead, G_TYPE_INT, static_cast<int>(bridge::wire::kUntakenHeadLength));
    Text text(head ? jsc_value_to_string(head.get()) : nullptr);
    return fail(bridge::wire::untaken_page_message(
        text ? text.get() : "", verdict == 1 ? bridge::wire::UntakenText::TooLarge
                                             : bridge::wire::UntakenText::NotUnicode));
  }
  Text text(jsc_value_to_string(value));
  return bridge::wire::read_page_message(text ? text.get() : "");
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  static constexpr std::array kKept = {
      WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};
  for (guint index = webkit_context_menu_get_n_items(menu); index-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, index);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    bool keep = false;
    for (auto kept : kKept)
      keep = keep || action == kept;
    if (!keep)
      webkit_context_menu_remove(menu, item);
  }
  // Nothing left: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

WebKitMessages::WebKitMessages(WebKitWebView* view, Receive receive)
    : view_(view),
      manager_(webkit_web_view_get_user_content_manager(view)),
      receive_(std::move(receive)) {
  webkit_user_content_manager_register_script_message_handler(manager_, "kelti");
  g_signal_connect(manager_, "script-message-received::kelti", G_CALLBACK(&on_message), this);
}

WebKitMessages::~WebKitMessages() {
  g_signal_handlers_disconnect_by_data(manager_, this);
  webkit_user_content_manager_unregister_script_message_handler(manager_, "kelti");
}

void WebKitMessages::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self) {
  auto* messages = static_cast<WebKitMessages*>(self);
  // The sender is taken to be the view's document: WebKitGTK's message carries no frame,
  // so a frame's message would arrive the same and be checked against the view's address.
  // None can exist there. The console's policy has frame-src 'none' (and its scripts are its
  // own files only, so no injected markup makes one); every navigation the view makes, a
  // frame's too, reaches the window's veto, which lets only the console's own origin in; a
  // frame the page's own scripts made without an address (about:blank) is of its origin and
  // under its policy. So every message comes from a document of the console's origin, and
  // the window's check of the view's address is the check of the sender's.
  const char* uri = webkit_web_view_get_uri(messages->view_);
  messages->receive_(uri != nullptr ? uri : "",
                     read_script_message(webkit_javascript_result_get_js_value(result)));
}

void keep_form_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
}

}  // namespace kelti::shell

#endif
