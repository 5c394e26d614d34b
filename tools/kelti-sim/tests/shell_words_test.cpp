#include "shell_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/shell_quote.hpp"
#include "support/spawn.hpp"

namespace kelti::sim {
namespace {

using testing::shell_quote;
using Kind = ShellToken::Kind;

std::vector<std::string> words_of(const std::vector<ShellToken>& tokens) {
  std::vector<std::string> words;
  for (const auto& token : tokens) {
    if (token.kind == Kind::word)
      words.push_back(token.text);
  }
  return words;
}

// The words bash itself makes of `line` (printed NUL-separated by printf).
std::vector<std::string> bash_words(const std::string& line) {
  const std::string output =
      kelti::testing::output_of("/bin/bash", {"-c", "printf '%s\\0' " + line});
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(output.substr(start, end - start));
  }
  return words;
}

// Texts that break naive quoting: each must come back as exactly one word.
const std::vector<std::string> awkward_texts = {
    "KeltiYard",
    "",
    "two words",
    "it's",
    "''",
    "'\\''",
    "\"double\"",
    "$HOME and $(id) and `id`",
    "semi;colon && and || or | pipe & bg",
    "back\\slash\\",
    "new\nline",
    "tab\there",
    "-leading-dash",
    "--password",
    "caf\xc3\xa9 \xe5\xae\xb6",
    "*.avi ?",
    "#not-a-comment",
};

TEST(ShellWords, AgreeWithBashOnQuotedWords) {
  for (const auto& text : awkward_texts) {
    std::string line = "nmcli " + shell_quote(text) + " password " + shell_quote(text + "'x");
    auto tokens = split_shell_words(line);
    ASSERT_TRUE(tokens) << line;
    std::vector<std::string> expected = {"nmcli", text, "password", text + "'x"};
    EXPECT_EQ(words_of(*tokens), expected) << line;
    EXPECT_EQ(bash_words(line), expected) << "the quoting helper itself is wrong for: " << line;
  }
}

TEST(ShellWords, AgreeWithBashOnMixedQuoting) {
  const std::vector<std::string> lines = {
      R"(a"b c"d 'e f'g h\ i)",
      R"("a\"b" "c\\d" "e\f" "g\'h")",
      R"('a\nb' "a\nb" a\nb)",
      "\"line\\\ncontinued\" joined\\\nword",
      R"('' "" x)",
      R"("it's" 'say "hi"')",
      R"(\'\"\\)",
  };
  for (const auto& line : lines) {
    auto tokens = split_shell_words(line);
    ASSERT_TRUE(tokens) << line;
    EXPECT_EQ(words_of(*tokens), bash_words(line)) << line;
  }
}

TEST(ShellWords, SeparateControlOperatorsAndLineBreaks) {
  auto tokens = split_shell_words("a|b || c&&d & e;f\ng # comment ( x ) > y");
  ASSERT_TRUE(tokens);
  std::vector<ShellToken> expected = {
      {Kind::word, "a"}, {Kind::control, "|"},  {Kind::word, "b"}, {Kind::control, "||"},
      {Kind::word, "c"}, {Kind::control, "&&"}, {Kind::word, "d"}, {Kind::control, "&"},
      {Kind::word, "e"}, {Kind::control, ";"},  {Kind::word, "f"}, {Kind::line_break, "\n"},
      {Kind::word, "g"},
  };
  EXPECT_EQ(*tokens, expected);
}

TEST(ShellWords, KeepExpansionsWholeAndUnexpanded) {
  auto tokens = split_shell_words(
      R"~(gw=$(ip route | awk '/default/ {print $3}') x="$(echo "a b")" for p in "${paths[@]}"; t=$((t + s)) `echo "q"`)~");
  ASSERT_TRUE(tokens);
  std::vector<std::string> expected = {R"~(gw=$(ip route | awk '/default/ {print $3}'))~",
                                       R"~(x=$(echo "a b"))~",
                                       "for",
                                       "p",
                                       "in",
                                       "${paths[@]}",
                                       "t=$((t + s))",
                                       R"~(`echo "q"`)~"};
  EXPECT_EQ(words_of(*tokens), expected);
}

TEST(ShellWords, RefuseUnclosedQuotesAndSubstitutions) {
  for (const char* line :
       {"echo 'open", "echo \"open", "echo $(open", "echo `open", "x=\"$(a\"", "echo '{\"a\":1}"}) {
    EXPECT_FALSE(split_shell_words(line)) << line;
  }
}

}  // namespace
}  // namespace kelti::sim
