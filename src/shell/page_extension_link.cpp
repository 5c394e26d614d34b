#include "shell/page_extension_link.hpp"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <system_error>

#include "page_link/page_extension_protocol.hpp"

namespace kelti::shell {

namespace {

namespace protocol = page_link::page_extension;

// Beside the program in a build tree, under lib/kelti-tool when installed.
std::filesystem::path helper_folder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return {};
  const auto bin = program.parent_path();
  for (const auto& folder :
       {bin / "web-extensions", bin / ".." / "lib" / "kelti-tool" / "web-extensions"}) {
    if (std::filesystem::is_regular_file(folder / protocol::kLibraryName, error))
      return folder.lexically_normal();
  }
  return {};
}

gboolean on_view_message(WebKitWebView* /*view*/, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::kReadyMessage) != 0)
    return FALSE;
  static_cast<std::atomic<bool>*>(data)->store(true, std::memory_order_release);
  return TRUE;
}

}  // namespace

bool PageExtensionLink::load_into(WebKitWebContext* context) {
  // The context asks for the folder each time it starts a web process; the folder lives as
  // long as the program.
  static const std::string folder = helper_folder().string();
  if (folder.empty())
    return false;
  // After every other handler: wx names its own folder there, for features the console
  // does not use, and WebKit loads from one folder only.
  g_signal_connect_after(
      context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* starting, gpointer) {
        webkit_web_context_set_web_extensions_directory(starting, folder.c_str());
      }),
      nullptr);
  return true;
}

void PageExtensionLink::watch(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_view_message), &ready_);
}

Done PageExtensionLink::send(WebKitWebView* view, const std::string& token, std::int64_t id,
                             bool ok, bridge::wire::BodyKind kind,
                             const page_link::SealedAnswer& bytes) {
  GError* failure = nullptr;
  GUnixFDList* descriptors = g_unix_fd_list_new();
  // The list holds its own copy of the descriptor; the answer closes the original.
  if (g_unix_fd_list_append(descriptors, bytes.descriptor(), &failure) < 0) {
    std::string why = failure->message;
    g_error_free(failure);
    g_object_unref(descriptors);
    return fail(std::move(why));
  }
  GVariant* parameters =
      g_variant_new(protocol::kAnswerParameters, token.c_str(), static_cast<gint64>(id),
                    static_cast<gboolean>(ok), bridge::wire::body_kind_name(kind));
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(protocol::kAnswerMessage, parameters, descriptors);
  g_object_unref(descriptors);
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace kelti::shell
