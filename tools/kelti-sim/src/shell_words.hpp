// Splitting a command line into the words and operators the shell would see, quotes removed.
// The simulator does not run a shell; it only needs the words of the few command lines it
// recognises, exactly as bash would hand them to the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelti::sim {

struct ShellToken {
  enum class Kind { word, control, line_break };
  Kind kind;
  std::string text;

  bool is_word(std::string_view expected) const { return kind == Kind::word && text == expected; }
  bool is_control(std::string_view expected) const {
    return kind == Kind::control && text == expected;
  }
  bool operator==(const ShellToken&) const = default;
};

// Words have their quoting removed: single quotes keep everything, double quotes honour the
// backslash before $ ` " \ and newline, a bare backslash keeps the next character. Expansions
// ($x, $(...), `...`) are not performed; they stay in the word as written. Control operators
// (| || & && ; ;; ( ) < > >> and line breaks) are tokens of their own; comments are dropped.
// Nothing when a quote or a substitution is left open, where bash would stop with a syntax
// error and run nothing.
std::optional<std::vector<ShellToken>> split_shell_words(std::string_view line);

}  // namespace kelti::sim
