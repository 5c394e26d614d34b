#include <brotli/decode.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "assets/asset_table.hpp"

namespace kelti::assets {

struct AssetStore::Cache {
  std::mutex mutex;
  std::map<std::string_view, std::string> decompressed;  // keys point into the static table
};

AssetStore::AssetStore(std::span<const CompressedAsset> table) : table_(table), cache_(new Cache) {}

AssetStore::~AssetStore() {
  delete cache_;
}

namespace {

std::string decompress(const CompressedAsset& asset) {
  std::string output;
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr)
    throw std::runtime_error("cannot start the Brotli decoder");
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> owner(
      state, BrotliDecoderDestroyInstance);
  size_t available_in = asset.brotli.size();
  const uint8_t* next_in = asset.brotli.data();
  uint8_t buffer[1 << 16];
  for (;;) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    auto result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                                &next_out, nullptr);
    output.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return output;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      continue;
    throw std::runtime_error("corrupt compressed asset " + std::string(asset.path));
  }
}

}  // namespace

std::string_view path_of(std::string_view request) {
  auto end = request.find_first_of("?#");
  return end == std::string_view::npos ? request : request.substr(0, end);
}

Asset AssetStore::get(std::string_view request) {
  auto path = path_of(request);
  const CompressedAsset* chosen = nullptr;
  const CompressedAsset* index = nullptr;
  for (const auto& asset : table_) {
    if (asset.path == path)
      chosen = &asset;
    if (asset.path == "/index.html")
      index = &asset;
  }
  if (chosen == nullptr)
    chosen = index;
  if (chosen == nullptr)
    throw std::runtime_error("the asset table holds no /index.html");

  std::lock_guard lock(cache_->mutex);
  auto found = cache_->decompressed.find(chosen->path);
  if (found == cache_->decompressed.end()) {
    found = cache_->decompressed.emplace(chosen->path, decompress(*chosen)).first;
  }
  return {chosen->content_type, found->second};
}

}  // namespace kelti::assets
