#include "wifi/access_point.hpp"

#include <charconv>

#include "text/utf8.hpp"
#include "wifi/tool_run.hpp"

namespace kelti::wifi {

std::string signal_level_from_percent(int percent) {
  // C++ integer division truncates toward zero, as the formula asks.
  return std::to_string(percent / 2 - 100);
}

bool parse_percent(std::string_view text, int& percent) {
  if (text.empty() || text.size() > 3)
    return false;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return false;
  if (text.front() < '0' || text.front() > '9' || value > 100)
    return false;
  percent = value;
  return true;
}

bool is_hardware_address(std::string_view text) {
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (text.size() != 17)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool separator_position = i % 3 == 2;
    if (separator_position ? text[i] != ':' : !is_hex(text[i]))
      return false;
  }
  return true;
}

bool is_possible_ssid(std::string_view ssid) {
  // An SSID's 32 octets, each shown as one character at most.
  constexpr std::size_t kMostCharacters = 32;
  std::size_t characters = 0;
  for (const char c : ssid) {
    // Every byte but a UTF-8 continuation byte begins a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++characters;
  }
  return characters <= kMostCharacters;
}

std::vector<std::string> split_terse_fields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (c == ':') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string without_placeholder(const std::string& field) {
  return field == "--" ? std::string() : field;
}

std::string_view next_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

// Beside first_lines, on every system: tool_run.cpp and tool_run_windows.cpp are one per build.
std::string exit_failure_text(const ToolRun& run, const std::string& name) {
  const std::string reason = first_lines(run.messages);
  return name + " exited with status " + std::to_string(run.exit_status) +
         (reason.empty() ? "" : " (" + reason + ")");
}

std::string first_lines(std::string_view message) {
  constexpr std::size_t kMostLines = 4;
  constexpr std::size_t kMostBytes = 400;
  std::string text;
  std::size_t lines = 0;
  while (!message.empty() && lines < kMostLines) {
    std::string_view line = next_line(message);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (line.empty()) {
      if (lines > 0)
        break;  // the end of the first paragraph
      continue;
    }
    if (!text.empty())
      text += ' ';
    text += line;
    ++lines;
  }
  if (text.size() > kMostBytes) {
    // Cut between characters, so that the text stays UTF-8.
    text.resize(text::character_boundary_at_most(text, kMostBytes));
    text += "\xE2\x80\xA6";  // …
  }
  return text;
}

std::string printed_instead(std::string_view output, std::string_view tool) {
  std::string message = first_lines(output);
  if (message.empty())
    return std::string(tool) + " printed no listing";
  return message;
}

}  // namespace kelti::wifi
