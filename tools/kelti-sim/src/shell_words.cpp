#include "shell_words.hpp"

namespace kelti::sim {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_control_character(char c) {
  return c == '|' || c == '&' || c == ';' || c == '(' || c == ')' || c == '<' || c == '>';
}

class Splitter {
 public:
  explicit Splitter(std::string_view line) : line_(line) {}

  std::optional<std::vector<ShellToken>> run() {
    std::vector<ShellToken> tokens;
    while (position_ < line_.size()) {
      char c = line_[position_];
      if (is_blank(c)) {
        ++position_;
      } else if (c == '\n') {
        tokens.push_back({ShellToken::Kind::line_break, "\n"});
        ++position_;
      } else if (c == '#') {
        while (position_ < line_.size() && line_[position_] != '\n')
          ++position_;
      } else if (is_control_character(c)) {
        tokens.push_back({ShellToken::Kind::control, read_control()});
      } else {
        auto word = read_word();
        if (!word)
          return std::nullopt;
        tokens.push_back({ShellToken::Kind::word, std::move(*word)});
      }
    }
    return tokens;
  }

 private:
  std::string read_control() {
    char c = line_[position_++];
    bool doubled = position_ < line_.size() && line_[position_] == c &&
                   (c == '|' || c == '&' || c == ';' || c == '>' || c == '<');
    if (doubled) {
      ++position_;
      return std::string(2, c);
    }
    return std::string(1, c);
  }

  std::optional<std::string> read_word() {
    std::string word;
    while (position_ < line_.size()) {
      char c = line_[position_];
      if (is_blank(c) || c == '\n' || is_control_character(c))
        break;
      if (c == '\\') {
        ++position_;
        if (position_ >= line_.size())
          break;
        // A backslash before a line break joins the two lines.
        if (line_[position_] != '\n')
          word += line_[position_];
        ++position_;
      } else if (c == '\'') {
        auto end = line_.find('\'', position_ + 1);
        if (end == std::string_view::npos)
          return std::nullopt;
        word.append(line_.substr(position_ + 1, end - position_ - 1));
        position_ = end + 1;
      } else if (c == '"') {
        if (!read_double_quoted(word))
          return std::nullopt;
      } else if (c == '$' || c == '`') {
        if (!read_expansion(word))
          return std::nullopt;
      } else {
        word += c;
        ++position_;
      }
    }
    return word;
  }

  bool read_double_quoted(std::string& word) {
    ++position_;
    while (position_ < line_.size()) {
      char c = line_[position_];
      if (c == '"') {
        ++position_;
        return true;
      }
      if (c == '\\' && position_ + 1 < line_.size()) {
        char next = line_[position_ + 1];
        if (next == '$' || next == '`' || next == '"' || next == '\\') {
          word += next;
        } else if (next != '\n') {
          word += c;
          word += next;
        }
        position_ += 2;
      } else if (c == '$' || c == '`') {
        if (!read_expansion(word))
          return false;
      } else {
        word += c;
        ++position_;
      }
    }
    return false;
  }

  // Copies $(...), ${...} and `...` as written, so that quotes inside them do not end the
  // surrounding word or quotation early.
  bool read_expansion(std::string& word) {
    if (line_[position_] == '`') {
      std::size_t start = position_++;
      while (position_ < line_.size() && line_[position_] != '`') {
        position_ += line_[position_] == '\\' ? 2 : 1;
      }
      if (position_ >= line_.size())
        return false;
      ++position_;
      word.append(line_.substr(start, position_ - start));
      return true;
    }
    if (position_ + 1 >= line_.size() ||
        (line_[position_ + 1] != '(' && line_[position_ + 1] != '{')) {
      word += line_[position_++];
      return true;
    }
    std::size_t start = position_;
    position_ += 1;
    if (!skip_balanced())
      return false;
    word.append(line_.substr(start, position_ - start));
    return true;
  }

  // At an opening ( or {: moves past its matching closing one.
  bool skip_balanced() {
    char open = line_[position_];
    char close = open == '(' ? ')' : '}';
    int depth = 0;
    while (position_ < line_.size()) {
      char c = line_[position_];
      if (c == '\\') {
        position_ += 2;
        continue;
      }
      if (c == '\'') {
        auto end = line_.find('\'', position_ + 1);
        if (end == std::string_view::npos)
          return false;
        position_ = end + 1;
        continue;
      }
      if (c == '"') {
        std::string ignored;
        if (!read_double_quoted(ignored))
          return false;
        continue;
      }
      ++position_;
      if (c == open) {
        ++depth;
      } else if (c == close && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  std::string_view line_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<std::vector<ShellToken>> split_shell_words(std::string_view line) {
  return Splitter(line).run();
}

}  // namespace kelti::sim
