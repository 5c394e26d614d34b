#include "wifi/nmcli_listing.hpp"

#include <string>

namespace kelti::wifi {
namespace {

constexpr std::size_t kFieldCount = 5;

}  // namespace

std::vector<AccessPoint> parse_nmcli_listing(std::string_view listing) {
  std::vector<AccessPoint> access_points;
  while (!listing.empty()) {
    const std::string_view line = next_line(listing);
    if (line.empty())
      continue;

    auto fields = split_terse_fields(line);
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
