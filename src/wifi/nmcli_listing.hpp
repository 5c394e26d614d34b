// NetworkManager's access point listing, as printed by
//   nmcli --terse --escape yes --fields BSSID,SSID,CHAN,SIGNAL,SECURITY device wifi list
// one line per access point, fields separated by colons, with colons and backslashes
// inside a field escaped by a backslash.
#pragma once

#include <string_view>
#include <vector>

#include "wifi/access_point.hpp"

namespace kelti::wifi {

// Lines that cannot be read (wrong number of fields, a signal that is not a percentage,
// a BSSID that is not a hardware address, a name longer than an SSID can be) are skipped.
std::vector<AccessPoint> parse_nmcli_listing(std::string_view listing);

}  // namespace kelti::wifi
