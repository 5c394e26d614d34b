// The lines of netsh's WLAN listings, read by their layout alone: Windows prints the labels
// in the user's language, so apart from a few technical terms no label text is compared.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelti::wifi {

struct NetshField {
  std::string_view label;  // trimmed
  std::string_view value;  // after the blank that follows the colon, untrimmed
};

// The text without the blanks around it: spaces, tabs, and the no-break spaces (U+00A0)
// that pad values in some languages.
std::string_view trim_blanks(std::string_view text);

// How many blanks (spaces, tabs) a line begins with.
std::size_t indentation_of(std::string_view line);

// "Interface name : Wi-Fi": netsh pads its labels, so a blank comes before the colon. A
// message's colons ("...returns error 5:", "ms-settings:privacy-location") have none.
bool is_aligned_field(std::string_view content);

// The label and value of a line's content (its indentation removed), split at the first
// colon: values may hold colons of their own (a hardware address, a network's name).
std::optional<NetshField> split_netsh_field(std::string_view content);

}  // namespace kelti::wifi
