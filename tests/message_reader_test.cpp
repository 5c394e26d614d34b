// Reading call messages: the limits that keep a hostile or broken message from ending the
// program, and finding the call of a message that cannot be read.
#include "bridge/message_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelti::bridge::Json;
using kelti::bridge::kMessageDepthLimit;
using kelti::bridge::kMessageSizeLimit;
using kelti::bridge::kMessageValueLimit;
using kelti::bridge::read_message;
using kelti::bridge::skim_member;

// A call whose args hold `levels` nested arrays; the message is nested one level more.
std::string nested_call(int levels) {
  return R"({"id":5,"cmd":"x","args":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

const std::string too_deep = "a call message nested deeper than 64 levels is refused";
const std::string too_many = "a call message of more than 10000 values is refused";

// A call whose args are an array of `count` zeros: the call's own object, its id, its
// command and its array are four values more.
std::string call_of_values(std::size_t count) {
  std::string text = R"({"id":6,"cmd":"x","args":[)";
  for (std::size_t i = 0; i < count; ++i)
    text += i == 0 ? "0" : ",0";
  return text + "]}";
}
const std::string lone_surrogate =
    "a call message holding a lone surrogate (\\ud800 to \\udfff without its pair) is refused: "
    "it is not Unicode text";

TEST(ReadMessage, RefusesWhatWouldOverflowTheStackOrMemoryAndSaysWhy) {
  std::string at_size_limit = R"({"id":1,"pad":")";
  at_size_limit += std::string(kMessageSizeLimit - at_size_limit.size() - 2, 'p') + "\"}";
  const struct {
    const char* name;
    std::string text;
    std::string refusal;  // empty: read
  } cases[] = {
      {"a plain call", R"({"id":1,"cmd":"x","args":{"a":[1,2]}})", ""},
      {"nested exactly to the limit", nested_call(kMessageDepthLimit - 1), ""},
      {"one level too deep", nested_call(kMessageDepthLimit), too_deep},
      {"100,000 nested arrays", nested_call(100000), too_deep},
      {"deep objects",
       [] {
         std::string text;
         for (int i = 0; i < 70; ++i)
           text += R"({"a":)";
         text += "1" + std::string(70, '}');
         return text;
       }(),
       too_deep},
      {"a lone high surrogate", R"({"id":2,"args":{"s":"\ud800"}})", lone_surrogate},
      {"a lone low surrogate", R"({"id":2,"args":{"s":"a\udc00b"}})", lone_surrogate},
      {"reversed pair", R"({"id":2,"args":{"s":"\udc00\ud800"}})", lone_surrogate},
      {"a surrogate pair", R"({"id":2,"args":{"s":"\ud83d\ude00"}})", ""},
      {"exactly 1 MiB", at_size_limit, ""},
      {"one byte more", at_size_limit + " ", "a call message larger than 1 MiB is refused"},
      {"values exactly to the limit", call_of_values(kMessageValueLimit - 4), ""},
      {"one value more", call_of_values(kMessageValueLimit - 3), too_many},
      {"one object more",
       R"({"id":6,"cmd":"x","args":[{},)" + call_of_values(kMessageValueLimit - 4).substr(26),
       too_many},
      {"a long text is one value",
       R"({"id":6,"cmd":"x","args":{"s":")" + std::string(kMessageSizeLimit / 2, 's') + R"("}})",
       ""},
      {"not JSON", "nonsense", "not a JSON text"},
      // Found by fuzzing: the library reports this one as out of range, not as a syntax error.
      {"a number beyond any double", R"({"id":1,"cmd":"x","args":6E7777})", "not a JSON text"},
      {"empty", "", "not a JSON text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_message(c.text);
    EXPECT_EQ(read.refusal, c.refusal);
  }
}

TEST(SkimMember, FindsTheCallOfAMessageThatCannotBeRead) {
  const struct {
    const char* name;
    std::string text;
    const char* key;
    Json expected;  // null: nothing found
  } cases[] = {
      {"id before a lone surrogate", R"({"id":7,"args":"\ud800"})", "id", 7},
      {"id after a lone surrogate", R"({"args":"\ud800","id":7})", "id", 7},
      {"id after deep nesting", nested_call(100000), "id", 5},
      {"token with escapes", R"({"args":[{"id":1}],"token":"a\"b","id":-3})", "token", "a\"b"},
      {"a nested id does not count", R"({"args":{"id":1},"x":[{"id":2}]})", "id", nullptr},
      {"an id inside a string does not count", R"({"args":"\"id\":4"})", "id", nullptr},
      {"a value named id is no key", R"({"cmd":"id","n":1})", "id", nullptr},
      {"id that is not a scalar", R"({"id":[1]})", "id", nullptr},
      {"an id cut off", R"({"id":)", "id", nullptr},
      {"not an object", "[1]", "id", nullptr},
      {"an unterminated string first", R"({"a":"never ends)", "id", nullptr},
      {"spaces everywhere", " {\n \"id\" :\t12 , \"cmd\":\"x\"}", "id", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = skim_member(c.text, c.key);
    if (c.expected.is_null()) {
      EXPECT_FALSE(found.has_value()) << found.value_or(Json()).dump();
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, c.expected);
    }
  }
}

}  // namespace
