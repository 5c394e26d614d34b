// The stand-in's reading and writing of web messages, which the message tests rely on: a
// decoding fault here would pass a mangled message for the program's own.
#include "json_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using standin::is_json;
using standin::json_string_literal;
using standin::json_string_value;

// An empty `text` means that json_string_value must refuse the input.
struct Decoding {
  std::wstring json;
  std::optional<std::wstring> text;
};

TEST(WebMessageText, ReadsAStringMessageAsThePageWroteIt) {
  const Decoding cases[] = {
      {L"\"abc\"", L"abc"},
      {L"  \"spaced\"\n", L"spaced"},
      {L"\"a\\u2028b\\u2029c\"", L"a\u2028b\u2029c"},
      // A lone surrogate stays, in either case of hex.
      {L"\"x\\ud800y\"", std::wstring{L'x', wchar_t(0xD800), L'y'}},
      {L"\"\\uDC00\"", std::wstring{wchar_t(0xDC00)}},
      {L"\"\\ud83d\\ude00\"", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
      {L"\"\\u00e9\\u00E9\"", L"\u00e9\u00e9"},
      {L"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", L"\"\\/\b\f\n\r\t"},
      {L"\"\\u0000\"", std::wstring(1, L'\0')},
      {L"\"caf\u00e9 \u2028 raw\"", L"caf\u00e9 \u2028 raw"},
      // Anything but one string is no string.
      {L"{\"a\":\"b\"}", std::nullopt},
      {L"1.5", std::nullopt},
      {L"null", std::nullopt},
      {L"\"a\" \"b\"", std::nullopt},
      {L"\"open", std::nullopt},
      {L"\"bad \\q escape\"", std::nullopt},
      {L"\"short \\u12\"", std::nullopt},
      {std::wstring(L"\"raw \x01 control\""), std::nullopt},
      {L"", std::nullopt},
  };
  // The narrowed copy of the input serves only as the label of a failed case.
  for (const auto& [json, text] : cases)
    EXPECT_EQ(json_string_value(json), text) << std::string(json.begin(), json.end());
}

TEST(WebMessageText, WritesStringsAsChromiumWritesMessages) {
  // The slash and the é are expected to stay unescaped, and the surrogate pair to stay raw, while
  // the two lone halves become lowercase escapes.
  const struct {
    std::wstring text;
    std::wstring json;
  } cases[] = {
      {L"plain", L"\"plain\""},
      {L"q\"b\\s/", L"\"q\\\"b\\\\s/\""},
      {L"\b\f\n\r\t", L"\"\\b\\f\\n\\r\\t\""},
      {std::wstring{wchar_t(0x01), wchar_t(0x1f)}, L"\"\\u0001\\u001f\""},
      {L"\u2028\u2029", L"\"\\u2028\\u2029\""},
      {std::wstring{wchar_t(0xD800), L'x', wchar_t(0xDFFF)}, L"\"\\ud800x\\udfff\""},
      {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},
       std::wstring{L'"', wchar_t(0xD83D), wchar_t(0xDE00), L'"'}},
      {L"caf\u00e9", L"\"caf\u00e9\""},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(json_string_literal(text), json);
    // Reading the literal back must give the same units, lone surrogates included, so the writer
    // and the parser are checked against each other.
    EXPECT_EQ(json_string_value(json_string_literal(text)), text);
  }
}

TEST(WebMessageText, TellsJsonFromOtherText) {
  for (const wchar_t* json : {L"{\"a\":[1,2.5e3,-0,true,false,null,\"x\"],\"b\":{}}", L" 1 ",
                              L"\"\\ud800\"", L"[]", L"-0.0E+1"})
    EXPECT_TRUE(is_json(json)) << json;
  // The refusals come from different places: "01" and "[1] x" fail on what is left after a valid
  // value, "[1,]" and "{a:1}" inside the containers, and "tru" in the comparison with the whole
  // word.
  for (const wchar_t* text :
       {L"", L"{", L"[1,]", L"01", L"1.", L"{\"a\" 1}", L"'x'", L"NaN", L"[1] x", L"{a:1}", L"tru"})
    EXPECT_FALSE(is_json(text)) << text;
}

}  // namespace
