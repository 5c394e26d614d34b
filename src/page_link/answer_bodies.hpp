// Large answers waiting for the page to fetch them, each under a one-time name that only the
// waiting call is told. A body is served once and then dropped; the bodies of a document
// are dropped as soon as another document makes a call, so none outlives its page for long.
// Free of wx, so it is unit-tested.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/wire.hpp"

namespace kelti::page_link {

// Where the page fetches a body: the app origin's path prefix followed by the name.
inline constexpr std::string_view kAnswerBodyPath = "/.kelti-answer/";

class AnswerBodies {
 public:
  // Keeps the body for the document `token`; answers its name, 128 random bits in hex.
  std::string put(std::string_view token, bridge::wire::AnswerBody body);
  // The body under the name in an app path ("/.kelti-answer/<name>"), taken out; nothing
  // for other paths, unknown names and names already served.
  std::optional<bridge::wire::AnswerBody> take(std::string_view path);
  // True for the paths that take() answers, served or not: they are never assets.
  static bool is_body_path(std::string_view path);
  // A call came from document `token`: the bodies of every other document are dropped.
  void keep_only(std::string_view token);
  std::size_t size() const;

 private:
  struct Entry {
    std::string token;
    bridge::wire::AnswerBody body;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The script that answers call `id` of document `token`: the answer itself when it is small,
// else the name of its body, which is kept in `bodies` for the page to fetch.
std::string page_answer(AnswerBodies& bodies, std::string_view token, std::int64_t id,
                        bridge::Outcome answer);
// The script that answers with a body already taken out of its answer: the body is kept in
// `bodies` and the page is told its name.
std::string body_answer_script(AnswerBodies& bodies, std::string_view token, std::int64_t id,
                               bool ok, bridge::wire::AnswerBody body);

}  // namespace kelti::page_link
