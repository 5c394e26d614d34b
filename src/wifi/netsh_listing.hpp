// The WLAN listing of `netsh wlan show networks mode=Bssid`, read by its layout alone:
// Windows prints the labels in the user's language, so no label text is compared.
//
//   SSID 1 : name                      unindented, label ending in a number: a network
//       Network type    : ...          indented properties of the network; the second
//       Authentication  : WPA2-...     one is its authentication
//       BSSID 1         : aa:bb:...    indented, label ending in a number: an access point
//            Signal     : 80%          its own lines, one level deeper: the first value
//            Channel    : 6            that is a percentage is the signal quality, the
//                                      first whole number the channel
//
// Any other unindented line (interface name, counts, messages) ends the network.
#pragma once

#include <string_view>
#include <vector>

#include "wifi/access_point.hpp"

namespace kelti::wifi {

// Expects UTF-8. An access point whose BSSID is not a hardware address, or that lacks a
// whole-number signal quality or channel, is skipped; a listing without networks (the
// tool printed a message instead) gives an empty list.
std::vector<AccessPoint> parse_netsh_listing(std::string_view listing);

}  // namespace kelti::wifi
