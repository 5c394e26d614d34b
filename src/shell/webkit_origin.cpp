// WebKitGTK's side of the console's origin: a custom scheme.
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "diagnostics/diagnostic_log.hpp"
#include "page_link/app_origin.hpp"
#include "page_link/app_requests.hpp"
#include "shell/origin_server.hpp"

namespace kelti::shell {

namespace {

struct Origin {
  assets::AssetStore& assets;
  std::shared_ptr<page_link::AnswerBodies> bodies;
};

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& origin = *static_cast<Origin*>(data);
  auto response = page_link::answer_app_request(page_link::app_origin(),
                                                webkit_uri_scheme_request_get_uri(request),
                                                origin.assets, *origin.bodies);
  if (!response.found()) {
    if (!response.error.empty())
      diagnostics::report(diagnostics::Level::Warning, "window",
                          "cannot serve " + response.path + ": " + response.error);
    GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                "Not found: %s", response.path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = nullptr;
  if (response.body) {
    // The response reads the blocks themselves; WebKit frees them with the stream.
    stream = g_memory_input_stream_new();
    for (auto& block : std::move(*response.body).release()) {
      // The bytes stay where they are; the block that owns them goes with the GBytes.
      auto* owner = new text::TextBlocks::Block(std::move(block));
      auto* bytes = g_bytes_new_with_free_func(
          owner->data.get(), owner->used,
          [](gpointer owned) { delete static_cast<text::TextBlocks::Block*>(owned); }, owner);
      g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
      g_bytes_unref(bytes);
    }
  } else {
    // The bytes stay in the store's cache; the stream only points at them.
    stream = g_memory_input_stream_new_from_data(
        response.asset.data(), static_cast<gssize>(response.asset.size()), nullptr);
  }
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(response.length()),
                                   response.content_type.c_str());
  g_object_unref(stream);
}

}  // namespace

Done serve_app_origin(wxWebView& view, assets::AssetStore& assets,
                      std::shared_ptr<page_link::AnswerBodies> bodies) {
  (void)view;
  // One window per process: the default context keeps the callback for the program's life.
  const std::string scheme(page_link::kAssetScheme);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), scheme.c_str(),
                                         serve_request, new Origin{assets, std::move(bodies)},
                                         [](gpointer data) { delete static_cast<Origin*>(data); });
  return {};
}

}  // namespace kelti::shell
