// What the console's origin answers, for both web views' origins on every system: assets
// by path with their content types, index.html for unknown paths, a large answer's body
// once and only for the document's own origin, and nothing for other origins.
#include "page_link/app_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_table.hpp"
#include "page_link/answer_bodies.hpp"
#include "page_link/app_origin.hpp"
#include "support/brotli_text.hpp"

namespace {

using kelti::assets::AssetStore;
using kelti::assets::CompressedAsset;
using kelti::bridge::wire::AnswerBody;
using kelti::bridge::wire::BodyKind;
using kelti::page_link::answer_app_request;
using kelti::page_link::AnswerBodies;
using kelti::page_link::AppResponse;
using kelti::text::TextBlocks;

const std::string kIndex = "<!doctype html><title>Kelti Tool</title>";
const std::string kScript = "console.log('kelti')";

struct Table {
  std::vector<std::uint8_t> index = kelti::test::brotli_text(kIndex);
  std::vector<std::uint8_t> script = kelti::test::brotli_text(kScript);
  std::vector<std::uint8_t> style = kelti::test::brotli_text("body{}");
  std::vector<std::uint8_t> icon = kelti::test::brotli_text("<svg/>");
  std::vector<CompressedAsset> assets = {
      {"/index.html", "text/html", index},
      {"/assets/index-abc.js", "text/javascript", script},
      {"/assets/index-abc.css", "text/css", style},
      {"/favicon.svg", "image/svg+xml", icon},
  };
};

// Each web view's origin: WebKitGTK's custom scheme and Edge's https host.
class AppRequests : public ::testing::TestWithParam<std::string> {};

TEST_P(AppRequests, AssetsByPathAndIndexForTheRest) {
  Table table;
  AssetStore store(table.assets);
  AnswerBodies bodies;
  const std::string origin = GetParam();
  struct Row {
    std::string path;
    const char* type;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"/", "text/html", kIndex},
      {"", "text/html", kIndex},
      {"/index.html", "text/html", kIndex},
      {"/assets/index-abc.js", "text/javascript", kScript},
      {"/assets/index-abc.js?v=1#x", "text/javascript", kScript},
      {"/assets/index-abc.css", "text/css", "body{}"},
      {"/favicon.svg", "image/svg+xml", "<svg/>"},
      {"/#/rover/wifi", "text/html", kIndex},
      {"/missing.png", "text/html", kIndex},
  };
  for (const auto& row : rows) {
    auto response = answer_app_request(origin, origin + row.path, store, bodies);
    ASSERT_TRUE(response.found()) << row.path;
    EXPECT_EQ(response.content_type, row.type) << row.path;
    EXPECT_EQ(response.asset, row.bytes) << row.path;
    EXPECT_EQ(response.length(), row.bytes.size()) << row.path;
    EXPECT_EQ(response.headers(), "Content-Type: " + std::string(row.type) +
                                      "\r\nCache-Control: no-cache\r\n"
                                      "X-Content-Type-Options: nosniff")
        << row.path;
  }
}

TEST_P(AppRequests, OtherOriginsAndUnknownBodiesAreNotFound) {
  Table table;
  AssetStore store(table.assets);
  AnswerBodies bodies;
  const std::string origin = GetParam();
  const std::string name = bodies.put("token", AnswerBody{BodyKind::Text, TextBlocks::from("x")});
  for (const std::string& url : {std::string("https://elsewhere.example/"), origin + ".evil/",
                                 origin + "evil/assets/index-abc.js", std::string("about:blank"),
                                 // A body's name under another origin does not give the body away.
                                 "https://elsewhere.example/.kelti-answer/" + name,
                                 origin + "/.kelti-answer/unknown", origin + "/.kelti-answer/"}) {
    auto response = answer_app_request(origin, url, store, bodies);
    EXPECT_FALSE(response.found()) << url;
    EXPECT_EQ(response.status, AppResponse::Status::NotFound) << url;
    EXPECT_STREQ(response.reason(), "Not Found") << url;
    EXPECT_EQ(response.length(), 0u) << url;
  }
  EXPECT_EQ(bodies.size(), 1u);
}

TEST_P(AppRequests, ABodyIsServedOnceWithItsTypeAndNoCache) {
  Table table;
  AssetStore store(table.assets);
  AnswerBodies bodies;
  const std::string origin = GetParam();
  const std::string text = std::string(100000, 'a') + "é";
  const std::string url = origin + "/.kelti-answer/" +
                          bodies.put("token", AnswerBody{BodyKind::Text, TextBlocks::from(text)});
  const std::string json_url =
      origin + "/.kelti-answer/" +
      bodies.put("token", AnswerBody{BodyKind::Json, TextBlocks::from(R"(["x"])")});

  auto first = answer_app_request(origin, url, store, bodies);
  ASSERT_TRUE(first.found());
  ASSERT_TRUE(first.body);
  EXPECT_EQ(first.body->joined(), text);
  EXPECT_EQ(first.length(), text.size());
  EXPECT_EQ(first.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(first.headers(),
            "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff");
  EXPECT_FALSE(answer_app_request(origin, url, store, bodies).found());

  auto json = answer_app_request(origin, json_url, store, bodies);
  ASSERT_TRUE(json.found());
  EXPECT_EQ(json.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(bodies.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(WebViews, AppRequests,
                         ::testing::Values("kelti://localhost", "https://kelti.wxsite"));

// This system's own origin is one of the two above, and its start URL is the root.
TEST(AppOrigin, StartUrlIsTheRootOfThisSystemsOrigin) {
  EXPECT_EQ(kelti::page_link::start_url(), kelti::page_link::app_origin() + "/");
#ifdef _WIN32
  EXPECT_EQ(kelti::page_link::app_origin(), "https://kelti.wxsite");
#else
  EXPECT_EQ(kelti::page_link::app_origin(), "kelti://localhost");
#endif
}

TEST(AppRequestsCorruptTable, ACorruptAssetIsNotFoundWithTheReason) {
  std::vector<std::uint8_t> corrupt = {1, 2, 3};
  std::vector<CompressedAsset> assets = {{"/index.html", "text/html", corrupt}};
  AssetStore store(assets);
  AnswerBodies bodies;
  auto response = answer_app_request("kelti://localhost", "kelti://localhost/", store, bodies);
  EXPECT_FALSE(response.found());
  EXPECT_FALSE(response.error.empty());
}

}  // namespace
