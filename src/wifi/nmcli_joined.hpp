// NetworkManager's list of the access points its Wi-Fi devices see, as printed by
//   nmcli --terse --escape yes --colors no --fields IN-USE,DEVICE,SSID device wifi list
//         --rescan no
// one line per access point and device, fields separated by colons, with colons and
// backslashes inside a field escaped by a backslash. IN-USE is "*" on the access point a
// device is associated with, else a blank; unlike ACTIVE ("yes"/"no") it is never
// translated. "--rescan no" answers from what the devices already know: a scan would take
// seconds and may be refused to a user without the right.
#pragma once

#include <string_view>
#include <vector>

#include "wifi/joined_network.hpp"

namespace kelti::wifi {

// The networks of the lines marked in use, in listing order. Lines that cannot be read
// (another number of fields, a name longer than an SSID can be) are skipped; "--" in place
// of a name reads as a name not shown.
std::vector<JoinedNetwork> parse_nmcli_joined(std::string_view listing);

}  // namespace kelti::wifi
