// The console's files, compiled into the program compressed with Brotli.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelti::assets {

struct CompressedAsset {
  std::string_view path;          // "/index.html", "/assets/index-1a2b.js", ...
  std::string_view content_type;  // "text/html", ...
  std::span<const std::uint8_t> brotli;
};

// Generated at build time from the console's build output.
std::span<const CompressedAsset> compressed_assets();

struct Asset {
  std::string_view content_type;
  std::string_view bytes;
};

// Serves by path: the root path and unknown paths get index.html. Each asset is
// decompressed once, on first request, and kept for the life of the process.
class AssetStore {
 public:
  explicit AssetStore(std::span<const CompressedAsset> table);
  ~AssetStore();
  AssetStore(const AssetStore&) = delete;
  AssetStore& operator=(const AssetStore&) = delete;

  // Throws std::runtime_error when the table holds no index.html or a stream is corrupt.
  Asset get(std::string_view path);

 private:
  struct Cache;
  std::span<const CompressedAsset> table_;
  Cache* cache_;
};

// Strips a query or fragment, so "/index.html?x#y" finds "/index.html".
std::string_view path_of(std::string_view request);

}  // namespace kelti::assets
