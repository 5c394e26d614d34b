// What the console's own origin answers to a request of the web view: an asset of the
// table, a large answer's body once, or "not found". Decided here, without a web view, so
// that WebKitGTK's scheme callback and Edge's request event answer alike and the decision
// is tested on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_table.hpp"
#include "page_link/answer_bodies.hpp"
#include "text/text_blocks.hpp"

namespace kelti::page_link {

struct AppResponse {
  enum class Status { Ok = 200, NotFound = 404 };
  Status status = Status::NotFound;
  // The request's path within the origin, for messages.
  std::string path;
  std::string content_type;
  // An asset's bytes, which the store keeps for the life of the process ...
  std::string_view asset;
  // ... or a large answer's body, which is the response's own.
  std::optional<text::TextBlocks> body;
  // Set when the asset table itself failed (a corrupt stream): said in the program's log.
  std::string error;

  bool found() const { return status == Status::Ok; }
  std::size_t length() const { return body ? body->size() : asset.size(); }
  // The response's headers as web views take them: "Name: value" lines joined by CRLF.
  std::string headers() const;
  // "OK" or "Not Found".
  const char* reason() const;
};

// The answer to `url` for the console served under `origin`. URLs of another origin, body
// names never given out or already served, and assets the table cannot give are not found.
AppResponse answer_app_request(std::string_view origin, std::string_view url,
                               assets::AssetStore& assets, AnswerBodies& bodies);

}  // namespace kelti::page_link
