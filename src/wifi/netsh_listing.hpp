// The WLAN listing of `netsh wlan show networks mode=Bssid`, read by its layout alone:
// Windows prints the labels in the user's language, so no label text is compared.
//
//   Interface name : Wi-Fi             the header: the interface as an aligned field (a
//   There are 3 networks currently...  blank before the colon), a count on the next line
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

#include "wifi/access_point.hpp"

namespace kelti::wifi {

// Expects UTF-8. An access point whose BSSID is not a hardware address, or that lacks a
// whole-number signal quality or channel, or whose network's name is longer than an SSID
// can be, is skipped. A listing that says no network is
// visible gives an empty list; output without the listing's header (a message in its place)
// is a scan failure that carries the message's first lines.
ScanResult parse_netsh_listing(std::string_view listing);

}  // namespace kelti::wifi
