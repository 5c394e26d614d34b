#include "wifi/nmcli_joined.hpp"

#include <string>

#include "wifi/access_point.hpp"

namespace kelti::wifi {
namespace {

constexpr std::size_t kFieldCount = 3;

bool marked_in_use(std::string_view field) {
  while (!field.empty() && field.front() == ' ')
    field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ')
    field.remove_suffix(1);
  return field == "*";
}

}  // namespace

std::vector<JoinedNetwork> parse_nmcli_joined(std::string_view listing) {
  std::vector<JoinedNetwork> joined;
  while (!listing.empty()) {
    const std::string_view line = next_line(listing);
    if (line.empty())
      continue;
    auto fields = split_terse_fields(line);
    if (fields.size() != kFieldCount || !marked_in_use(fields[0]) || !is_possible_ssid(fields[2]))
      continue;
    joined.push_back({fields[1], without_placeholder(fields[2])});
  }
  return joined;
}

}  // namespace kelti::wifi
