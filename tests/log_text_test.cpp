// A text as a log line shows it: on one line, nothing a terminal acts on, bounded after
// escaping.
#include "text/log_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelti::text::log_text;

struct EscapeCase {
  const char* name;
  std::string text;
  std::string shown;
};

const EscapeCase kEscapes[] = {
    {"plain text stays", "Socket connected: caf\xC3\xA9", "Socket connected: caf\xC3\xA9"},
    {"line breaks and tabs", "a\nb\r\tc", "a\\nb\\r\\tc"},
    {"other C0 controls and DEL", std::string("\x1b[2J\x00\x7f", 6), "\\x1b[2J\\x00\\x7f"},
    {"a backslash cannot forge an escape", "\\n", "\\\\n"},
    {"NEL and the Unicode separators",
     "a\xC2\x85"
     "b\xE2\x80\xA8"
     "c\xE2\x80\xA9",
     "a\\u0085b\\u2028c\\u2029"},
    {"C1 controls: CSI and OSC",
     "\xC2\x9B"
     "2J\xC2\x9D"
     "0;title\xC2\x9C",
     "\\u009b2J\\u009d0;title\\u009c"},
    {"C1's first and the first character after it", "\xC2\x80\xC2\xA0", "\\u0080\xC2\xA0"},
    {"bytes that are not UTF-8",
     "a\x9B"
     "b\xC3",
     "a\\x9bb\\xc3"},
    {"an overlong form of ESC", "\xC0\x9B", "\\xc0\\x9b"},
};

TEST(LogText, WritesEveryControlAsAnEscape) {
  for (const auto& row : kEscapes)
    EXPECT_EQ(log_text(row.text), row.shown) << row.name;
}

// The bound holds for what is written, so a text of controls cannot make a line four times
// as long as the limit.
TEST(LogText, CutsAfterEscapingAndSaysHowMuchWasLeftOut) {
  EXPECT_EQ(log_text(std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(log_text(std::string(11, 'a'), 10),
            std::string(10, 'a') + "... (1 more bytes not shown)");
  EXPECT_EQ(log_text(std::string(8, '\x01'), 10), "\\x01\\x01... (6 more bytes not shown)");
  // A character is never split: é (two bytes) does not fit after nine bytes.
  EXPECT_EQ(log_text(std::string(9, 'a') + "\xC3\xA9", 10),
            std::string(9, 'a') + "... (2 more bytes not shown)");
  const std::string controls(1 << 16, '\x1b');
  const std::string shown = log_text(controls);
  EXPECT_EQ(shown, [] {
    std::string expected;
    for (int i = 0; i < 2048; ++i)
      expected += "\\x1b";
    return expected + "... (" + std::to_string((1 << 16) - 2048) + " more bytes not shown)";
  }());
}

}  // namespace
