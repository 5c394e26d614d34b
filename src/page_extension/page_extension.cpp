// The window's helper inside the web process. WebKit loads it into every web process of the
// window (see src/shell/page_extension_link.cpp). It does one thing: a large answer arrives
// as a sealed memory file, and the helper makes the page's string straight from the mapped
// file and settles the waiting call through the page's bridge. Sent any other way, 64 MiB
// crossed into the page in thousands of small messages or several whole copies.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "page_extension/answer_check.hpp"
#include "page_link/app_origin.hpp"
#include "page_link/page_extension_protocol.hpp"
#include "text/log_text.hpp"

namespace {

namespace protocol = kelti::page_link::page_extension;

// A script's exception holds the page's own text: escaped and cut as every log line is.
void warn(const char* text) {
  const std::string line = "kelti page extension: " + kelti::text::log_text(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct Mapping {
  void* address;
  std::size_t size;
};

// The file's bytes, mapped for reading and unmapped with the GBytes; nothing for a file that
// is not sealed against shrinking and writing, since it could change or fault under the map.
GBytes* map_sealed_file(int descriptor) {
  constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_WRITE;
  const int seals = fcntl(descriptor, F_GET_SEALS);
  struct stat status {};
  if (seals < 0 || (seals & kNeeded) != kNeeded || fstat(descriptor, &status) != 0)
    return nullptr;
  const auto size = static_cast<std::size_t>(status.st_size);
  if (size == 0)
    return g_bytes_new(nullptr, 0);
  void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, descriptor, 0);
  if (address == MAP_FAILED)
    return nullptr;
  return g_bytes_new_with_free_func(
      address, size,
      [](gpointer data) {
        auto* mapping = static_cast<Mapping*>(data);
        munmap(mapping->address, mapping->size);
        delete mapping;
      },
      new Mapping{address, size});
}

// The main frame: the console is one frame. The 4.0 API marks the call deprecated for pages
// split across processes.
WebKitFrame* main_frame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void settle_call(WebKitFrame* frame, const char* token, gint64 id, gboolean ok, const char* kind,
                 GBytes* bytes) {
  // The frame's context in the page's own world, where the page's bridge lives.
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (context == nullptr)
    return;
  JSCValue* settle = jsc_context_get_value(context, protocol::kPageFunction);
  // A document without the bridge (a blank page while the console loads) has no call waiting.
  if (jsc_value_is_function(settle)) {
    JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
    JSCValue* result = jsc_value_function_call(
        settle, G_TYPE_STRING, token, G_TYPE_DOUBLE, static_cast<double>(id), G_TYPE_BOOLEAN, ok,
        G_TYPE_STRING, kind, JSC_TYPE_VALUE, text, G_TYPE_NONE);
    if (JSCException* exception = jsc_context_get_exception(context)) {
      warn(jsc_exception_get_message(exception));
      jsc_context_clear_exception(context);
    }
    g_clear_object(&result);
    g_object_unref(text);
  }
  g_object_unref(settle);
  g_object_unref(context);
}

std::optional<std::string_view> view_of(GBytes* bytes) {
  if (bytes == nullptr)
    return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string_view(data == nullptr ? "" : data, size);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer /*unused*/) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::kAnswerMessage) != 0)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kAnswerParameters))) {
    // Without a token and an id there is no call to settle.
    warn("an answer came without its parameters");
    return TRUE;
  }
  const char* token = nullptr;
  gint64 id = 0;
  gboolean ok = FALSE;
  const char* kind = nullptr;
  g_variant_get(parameters, "(&sxb&s)", &token, &id, &ok, &kind);

  WebKitFrame* frame = main_frame(page);
  if (frame == nullptr)
    return TRUE;
  const char* uri = webkit_frame_get_uri(frame);
  const std::string_view frame_url = uri == nullptr ? "" : uri;
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(message);
  const auto count =
      descriptors == nullptr ? 0 : static_cast<std::size_t>(g_unix_fd_list_get_length(descriptors));
  // Mapped only when it came alone, and for the console's page; the list closes its own
  // copies with the message.
  GBytes* bytes = nullptr;
  if (count == 1 && kelti::page_link::is_app_url(frame_url)) {
    const int descriptor = g_unix_fd_list_get(descriptors, 0, nullptr);
    if (descriptor >= 0) {
      bytes = map_sealed_file(descriptor);
      close(descriptor);
    }
  }
  const auto decision = kelti::page_extension::decide_answer(frame_url, count, view_of(bytes));
  using Kind = kelti::page_extension::AnswerDecision::Kind;
  if (decision.kind == Kind::Drop) {
    warn("an answer for a page of another origin was dropped");
  } else if (decision.kind == Kind::Reject) {
    warn(std::string(decision.text).c_str());
    if (bytes != nullptr)
      g_bytes_unref(bytes);
    // Static: the text constants live as long as the program.
    bytes = g_bytes_new_static(decision.text.data(), decision.text.size());
    settle_call(frame, token, id, FALSE, "text", bytes);
  } else {
    settle_call(frame, token, id, ok, kind, bytes);
  }
  if (bytes != nullptr)
    g_bytes_unref(bytes);
  return TRUE;
}

void on_page_created(WebKitWebExtension* /*extension*/, WebKitWebPage* page, gpointer /*unused*/) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(protocol::kReadyMessage, nullptr), nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
