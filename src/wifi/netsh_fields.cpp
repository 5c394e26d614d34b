#include "wifi/netsh_fields.hpp"

namespace kelti::wifi {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
  for (;;) {
    if (!text.empty() && is_blank(text.front())) {
      text.remove_prefix(1);
    } else if (!text.empty() && is_blank(text.back())) {
      text.remove_suffix(1);
    } else if (text.starts_with(kNoBreakSpace)) {
      text.remove_prefix(kNoBreakSpace.size());
    } else if (text.ends_with(kNoBreakSpace)) {
      text.remove_suffix(kNoBreakSpace.size());
    } else {
      return text;
    }
  }
}

std::size_t indentation_of(std::string_view line) {
  std::size_t indentation = 0;
  while (indentation < line.size() && is_blank(line[indentation]))
    ++indentation;
  return indentation;
}

bool is_aligned_field(std::string_view content) {
  const auto colon = content.find(':');
  return colon != std::string_view::npos && colon > 0 && is_blank(content[colon - 1]);
}

std::optional<NetshField> split_netsh_field(std::string_view content) {
  auto colon = content.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  std::string_view value = content.substr(colon + 1);
  if (!value.empty() && value.front() == ' ')
    value.remove_prefix(1);
  return NetshField{trim_blanks(content.substr(0, colon)), value};
}

}  // namespace kelti::wifi
