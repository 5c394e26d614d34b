#include "shell/asset_scheme_handler.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#if defined(__WXGTK__)
#include <webkit2/webkit2.h>
#else
#include <wx/filesys.h>
#include <wx/mstream.h>
#include <wx/stream.h>
#endif

#include "shell/app_origin.hpp"

namespace kelti::shell {

namespace {

struct Origin {
  assets::AssetStore& assets;
  std::shared_ptr<AnswerBodies> bodies;
};

const char* body_type(bridge::wire::BodyKind kind) {
  return kind == bridge::wire::BodyKind::Text ? "text/plain; charset=utf-8"
                                              : "application/json; charset=utf-8";
}

#if defined(__WXGTK__)

void finish_missing(WebKitURISchemeRequest* request, const std::string& path) {
  GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                              "Not found: %s", path.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& origin = *static_cast<Origin*>(data);
  const std::string path = path_of_app_url(webkit_uri_scheme_request_get_uri(request));
  if (AnswerBodies::is_body_path(path)) {
    auto body = origin.bodies->take(path);
    if (!body)
      return finish_missing(request, path);
    // The response reads the blocks themselves; WebKit frees them with the stream.
    const char* type = body_type(body->kind);
    auto blocks = std::move(body->bytes).release();
    GInputStream* stream = g_memory_input_stream_new();
    gint64 length = 0;
    for (auto& block : blocks) {
      length += static_cast<gint64>(block.used);
      // The block goes with its bytes and frees them as it took them.
      auto* owned = new bridge::TextBlocks::Block(std::move(block));
      GBytes* bytes = g_bytes_new_with_free_func(
          owned->data.get(), owned->used,
          [](gpointer held) { delete static_cast<bridge::TextBlocks::Block*>(held); }, owned);
      g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
      g_bytes_unref(bytes);
    }
    webkit_uri_scheme_request_finish(request, stream, length, type);
    g_object_unref(stream);
    return;
  }
  try {
    auto asset = origin.assets.get(path);
    // The bytes stay in the store's cache; the stream only points at them.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset.bytes.size()),
                                     std::string(asset.content_type).c_str());
    g_object_unref(stream);
  } catch (const std::exception& error) {
    std::cerr << "kelti tool: cannot serve " << path << ": " << error.what() << "\n";
    finish_missing(request, path);
  }
}

#else

// A body read block by block; each block is freed as soon as it has been read, so the body
// is not held twice while the web view takes it in.
class BodyStream : public wxInputStream {
 public:
  explicit BodyStream(bridge::TextBlocks bytes) : length_(bytes.size()) {
    blocks_ = std::move(bytes).release();
  }
  wxFileOffset GetLength() const override { return static_cast<wxFileOffset>(length_); }
  bool IsSeekable() const override { return false; }

 protected:
  size_t OnSysRead(void* buffer, size_t size) override {
    size_t copied = 0;
    while (copied < size && next_ < blocks_.size()) {
      auto& block = blocks_[next_];
      const size_t count = std::min(size - copied, block.used - offset_);
      std::memcpy(static_cast<char*>(buffer) + copied, block.data.get() + offset_, count);
      copied += count;
      offset_ += count;
      if (offset_ == block.used) {
        block.data.reset();
        ++next_;
        offset_ = 0;
      }
    }
    if (copied == 0)
      m_lasterror = wxSTREAM_EOF;
    return copied;
  }

 private:
  size_t length_;
  std::vector<bridge::TextBlocks::Block> blocks_;
  size_t next_ = 0;
  size_t offset_ = 0;
};

class Handler : public wxWebViewHandler {
 public:
  explicit Handler(Origin origin)
      : wxWebViewHandler(wxString::FromUTF8(kAssetScheme.data(), kAssetScheme.size())),
        origin_(std::move(origin)) {}

  wxFSFile* GetFile(const wxString& uri) override {
    const std::string path = path_of_app_url(uri.utf8_string());
    if (AnswerBodies::is_body_path(path)) {
      auto body = origin_.bodies->take(path);
      if (!body)
        return nullptr;
      return new wxFSFile(new BodyStream(std::move(body->bytes)), uri, body_type(body->kind),
                          wxEmptyString, wxDateTime::Now());
    }
    try {
      auto asset = origin_.assets.get(path);
      // The bytes stay in the store's cache and the stream only points at them.
      auto* stream = new wxMemoryInputStream(asset.bytes.data(), asset.bytes.size());
      return new wxFSFile(stream, uri,
                          wxString::FromUTF8(asset.content_type.data(), asset.content_type.size()),
                          wxEmptyString, wxDateTime::Now());
    } catch (const std::exception& error) {
      std::cerr << "kelti tool: cannot serve " << uri.utf8_string() << ": " << error.what() << "\n";
      return nullptr;
    }
  }

 private:
  Origin origin_;
};

#endif

}  // namespace

void serve_app_origin(wxWebView& view, assets::AssetStore& assets,
                      std::shared_ptr<AnswerBodies> bodies) {
#if defined(__WXGTK__)
  (void)view;
  // One window per process: the default context keeps the callback for the program's life.
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), scheme.c_str(),
                                         serve_request, new Origin{assets, std::move(bodies)},
                                         [](gpointer data) { delete static_cast<Origin*>(data); });
#else
  view.RegisterHandler(
      wxSharedPtr<wxWebViewHandler>(new Handler(Origin{assets, std::move(bodies)})));
#endif
}

}  // namespace kelti::shell
