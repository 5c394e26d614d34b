// The helper in the web process settles the console's calls only, every one it can name,
// and never with text that is not what the window sent.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "page_extension/answer_check.hpp"
#include "page_link/app_origin.hpp"

namespace {

using kelti::page_extension::AnswerDecision;
using kelti::page_extension::decide_answer;
using kelti::page_extension::kNotUtf8AnswerText;
using kelti::page_extension::kUnreadAnswerText;
using Kind = AnswerDecision::Kind;

TEST(PageExtensionAnswer, SettlesTheConsolesCallsOnlyAndEachWithAnAnswerOrAnError) {
  const std::string console = kelti::page_link::start_url();
  const std::string page = console + "index.html#status";
  const struct {
    const char* name;
    std::string url;
    std::size_t descriptors;
    std::optional<std::string> bytes;
    Kind kind;
    std::string text;
  } cases[] = {
      {"an answer for the console", page, 1, "{\"ok\":\"\\u00e9\"} \xC3\xA9", Kind::Settle, ""},
      {"an empty answer", console, 1, "", Kind::Settle, ""},
      {"a NUL is text too", console, 1, std::string("a\0b", 3), Kind::Settle, ""},
      {"another origin", "https://example.test/", 1, "secret", Kind::Drop, ""},
      {"an origin that only begins like the console's",
       kelti::page_link::app_origin() + ".evil.test/", 1, "secret", Kind::Drop, ""},
      {"a blank page", "about:blank", 1, "x", Kind::Drop, ""},
      {"no URL at all", "", 1, "x", Kind::Drop, ""},
      {"no descriptor", console, 0, std::nullopt, Kind::Reject, std::string(kUnreadAnswerText)},
      {"two descriptors", console, 2, std::nullopt, Kind::Reject, std::string(kUnreadAnswerText)},
      {"a file that could not be mapped", console, 1, std::nullopt, Kind::Reject,
       std::string(kUnreadAnswerText)},
      {"an invalid byte", console, 1, "ok\xFF", Kind::Reject, std::string(kNotUtf8AnswerText)},
      {"a character cut at the end", console, 1, "ok\xC3", Kind::Reject,
       std::string(kNotUtf8AnswerText)},
      {"an encoded surrogate", console, 1, "\xED\xA0\x80", Kind::Reject,
       std::string(kNotUtf8AnswerText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> bytes;
    if (c.bytes)
      bytes = *c.bytes;
    const auto decision = decide_answer(c.url, c.descriptors, bytes);
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(std::string(decision.text), c.text);
  }
}

}  // namespace
