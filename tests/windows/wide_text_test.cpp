// Windows' UTF-16 and the program's UTF-8: a page message crosses this edge, and must arrive
// as it was sent or be refused, never turned into other text.
#include "shell/wide_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelti::shell::utf8_of;
using kelti::shell::wide;

TEST(WideText, RoundTripsEveryPlaneAndRefusesLoneSurrogates) {
  struct Case {
    std::wstring text;
    const char* utf8;  // nullptr: refused
  };
  const Case cases[] = {
      {L"", ""},
      {L"plain", "plain"},
      {L"Jos\u00e9", "Jos\xc3\xa9"},
      // Line and paragraph separators, which Chromium escapes in its JSON.
      {L"a\u2028b\u2029c",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c"},
      // A character outside the first plane: a surrogate pair.
      {L"\xd83d\xde00", "\xf0\x9f\x98\x80"},
      {L"x\xd800y", nullptr},
      {L"\xdc00", nullptr},
      {L"end\xd83d", nullptr},
  };
  for (const auto& row : cases) {
    auto converted = utf8_of(row.text);
    if (row.utf8 == nullptr) {
      EXPECT_FALSE(converted.ok()) << *converted;
      continue;
    }
    ASSERT_TRUE(converted.ok()) << row.utf8;
    EXPECT_EQ(*converted, row.utf8);
    EXPECT_EQ(wide(*converted), row.text) << row.utf8;
  }
}

}  // namespace
