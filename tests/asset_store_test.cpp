// Serving the compressed asset table: decompression, content types, fallbacks.
#include <gtest/gtest.h>

#include <vector>

#include "assets/asset_table.hpp"
#include "support/brotli_text.hpp"

namespace {

using kelti::assets::AssetStore;
using kelti::assets::CompressedAsset;

struct Fixture {
  std::string big = std::string(300000, 'x') + "end";
  std::vector<std::uint8_t> index =
      kelti::test::brotli_text("<!doctype html><title>Kelti Tool</title>");
  std::vector<std::uint8_t> script = kelti::test::brotli_text(big);
  std::vector<std::uint8_t> corrupt = {1, 2, 3, 4, 5};
  std::vector<CompressedAsset> table = {
      {"/index.html", "text/html", index},
      {"/assets/index-abc.js", "text/javascript", script},
      {"/assets/broken.css", "text/css", corrupt},
  };
};

TEST(AssetStore, ServesByPathWithContentType) {
  Fixture fixture;
  AssetStore store(fixture.table);
  auto script = store.get("/assets/index-abc.js");
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_EQ(script.bytes, fixture.big);
  // Decompressed once: the same bytes are handed out again.
  EXPECT_EQ(store.get("/assets/index-abc.js?v=2").bytes.data(), script.bytes.data());
}

TEST(AssetStore, RootAndUnknownPathsGetIndex) {
  Fixture fixture;
  AssetStore store(fixture.table);
  for (const char* path : {"/", "", "/missing.png", "/assets/", "/index.html#top"}) {
    auto asset = store.get(path);
    EXPECT_EQ(asset.content_type, "text/html") << path;
    EXPECT_EQ(asset.bytes, "<!doctype html><title>Kelti Tool</title>") << path;
  }
}

TEST(AssetStore, CorruptStreamIsAnErrorNotACrash) {
  Fixture fixture;
  AssetStore store(fixture.table);
  EXPECT_THROW(store.get("/assets/broken.css"), std::runtime_error);
}

}  // namespace
