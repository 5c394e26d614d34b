#include "wifi/access_point.hpp"

#include <charconv>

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

}  // namespace kelti::wifi
