#include "wifi/nmcli_listing.hpp"

#include <string>

namespace kelti::wifi {
namespace {

constexpr std::size_t kFieldCount = 5;

// Splits one terse line at its unescaped colons and removes the escapes.
std::vector<std::string> split_fields(std::string_view line) {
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

// Some nmcli versions write "--" for a value the access point does not have (a hidden
// name, no security) even in terse mode; the pages expect an empty field then.
std::string without_placeholder(const std::string& field) {
  return field == "--" ? "" : field;
}

}  // namespace

std::vector<AccessPoint> parse_nmcli_listing(std::string_view listing) {
  std::vector<AccessPoint> access_points;
  while (!listing.empty()) {
    const std::string_view line = next_line(listing);
    if (line.empty())
      continue;

    auto fields = split_fields(line);
    int percent = 0;
    if (fields.size() != kFieldCount || !is_hardware_address(fields[0]) ||
        !is_possible_ssid(fields[1]) || !parse_percent(fields[3], percent)) {
      continue;
    }
    access_points.push_back({fields[0], without_placeholder(fields[1]), fields[2],
                             signal_level_from_percent(percent), without_placeholder(fields[4])});
  }
  return access_points;
}

}  // namespace kelti::wifi
