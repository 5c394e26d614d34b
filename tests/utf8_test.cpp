// The UTF-8 unit: the strict check whole and block by block, the lossy decode, and the cut
// between characters.
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelti::text {
namespace {

const std::string replacement = "\xEF\xBF\xBD";

struct StrictCase {
  std::string bytes;
  bool valid;
};

const std::vector<StrictCase>& strict_cases() {
  static const std::vector<StrictCase> cases = {
      {"", true},
      {"plain ascii\n", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xED\x9F\xBF", true},                          // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},                          // U+E000, just above them
      {"ok\xFFok", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", false},  // overlong, four bytes
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // a lead byte that never starts a sequence
      {"\x80", false},              // continuation without a lead
      {"\xE2\x82", false},          // cut short at the end
      {"\xE2\x82"
       "a",
       false},  // cut short by ASCII
      // Around the eight-byte steps over ASCII.
      {"12345678\xFF", false},
      {"1234567\xC3\xA9"
       "abcdefgh",
       true},
      {"abcdefghijklmnop\xE2\x82", false},
      {"abcdefgh\xF0\x9F\x98\x80ijklmnopq", true},
  };
  return cases;
}

// As text that arrives in blocks is checked: the bytes of a character that one block cuts
// short go in front of the next block's.
bool check_in_blocks(const std::vector<std::string_view>& blocks) {
  std::string open;
  for (auto block : blocks) {
    const std::string bytes = open + std::string(block);
    const auto open_at = check_utf8(bytes);
    if (!open_at)
      return false;
    open = bytes.substr(*open_at);
  }
  return open.empty();
}

TEST(Utf8, StrictCheckWhole) {
  for (const auto& c : strict_cases())
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, StrictCheckGivesTheSameVerdictWhereverTheBlocksSplit) {
  for (const auto& c : strict_cases()) {
    const std::string_view bytes = c.bytes;
    // Two blocks at every split point, the empty ones at either end included.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
      EXPECT_EQ(check_in_blocks({bytes.substr(0, split), bytes.substr(split)}), c.valid)
          << testing::PrintToString(c.bytes) << " split at " << split;
    }
    // One byte per block: a four-byte sequence straddles four blocks.
    std::vector<std::string_view> single;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      single.push_back(bytes.substr(i, 1));
    EXPECT_EQ(check_in_blocks(single), c.valid) << testing::PrintToString(c.bytes) << " bytewise";
  }
}

TEST(Utf8, CheckAnswersWhereTheOpenCharacterBegins) {
  EXPECT_EQ(check_utf8("ok \xE2\x82"), 3u);  // open, not yet wrong
  EXPECT_EQ(check_utf8("ok \xE2\x82\xAC"), 6u);
  EXPECT_EQ(check_utf8("ok \xE2\xC3"), std::nullopt);  // a lead byte where a continuation was owed
  EXPECT_EQ(check_utf8("\xFFok \xE2\x82\xAC", 1), 7u) << "checks from where it is told";
}

TEST(Utf8, LossyDecodeReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r = replacement;
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"valid text of every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"bytes that never start a sequence", "\xFF\xFE\xC0\xC1\xF5", r + r + r + r + r},
      {"lone continuation bytes", "\x80\xBF", r + r},
      {"truncated three-byte sequence",
       "\xE2\x82"
       "a",
       r + "a"},
      {"truncated four-byte sequence at the end", "a\xF0\x9F\x98", "a" + r},
      {"overlong two-byte form", "\xC0\xAF", r + r},
      {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"sequence broken by a new lead byte", "\xE2\xC3\xA9", r + "\xC3\xA9"},
  };
  for (const auto& sample : cases)
    EXPECT_EQ(decode_utf8_lossy(sample.bytes), sample.text) << sample.name;
}

TEST(Utf8, LossyDecodeKeepsValidTextAndAlwaysGivesValidText) {
  for (const auto& c : strict_cases()) {
    const std::string text = decode_utf8_lossy(c.bytes);
    EXPECT_TRUE(is_valid_utf8(text)) << testing::PrintToString(c.bytes);
    EXPECT_EQ(text == c.bytes, c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, CutBackToACharacterBoundary) {
  // "a", é (2 bytes), € (3 bytes), 😀 (4 bytes): characters start at 0, 1, 3, 6 and 10.
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const struct {
    const char* name;
    std::string text;
    std::size_t at_most;
    std::size_t cut;
  } cases[] = {
      {"ASCII", "plain", 3, 3},
      {"inside a two-byte character", mixed, 2, 1},
      {"inside a three-byte character, after its lead", mixed, 4, 3},
      {"inside a three-byte character, before its last byte", mixed, 5, 3},
      {"inside a four-byte character", mixed, 8, 6},
      {"inside a four-byte character, before its last byte", mixed, 9, 6},
      {"exactly between characters", mixed, 6, 6},
      {"nothing kept", mixed, 0, 0},
      {"the whole text fits", mixed, 10, 10},
      {"more room than text", mixed, 50, 10},
      {"a first character longer than the room", "\xE2\x82\xAC", 2, 0},
      {"empty", "", 0, 0},
      {"empty, with room", "", 8, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(character_boundary_at_most(c.text, c.at_most), c.cut) << c.name;
    EXPECT_TRUE(is_valid_utf8(std::string_view(c.text).substr(0, c.cut))) << c.name;
  }
}

}  // namespace
}  // namespace kelti::text
