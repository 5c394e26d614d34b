// The interface list of `netsh wlan show interfaces`, read by its layout: one paragraph of
// indented, aligned fields per wireless interface, the interface's name first.
//
//   There is 1 interface on the system:     unindented: the count (or a message)
//
//       Name                   : Wi-Fi      the interface's name: its first field
//       Description            : ...
//       State                  : connected  "Verbunden", "connecté": in the user's language
//       SSID                   : Kelti-base the joined network, shown only while joined
//       AP BSSID               : 94:83:...  "BSSID" before Windows 11: not the name
//       ...
//
//       Hosted network status  : ...        a paragraph of its own, without an SSID
//
// An interface has joined a network when its paragraph shows a field labelled "SSID" (the
// term is not translated). Where the state reads in English, it must also read
// "connected": Windows shows the network of an interface that is still connecting too.
#pragma once

#include <string_view>

#include "wifi/joined_network.hpp"

namespace kelti::wifi {

// Expects UTF-8. Output without a single interface field is netsh's message in place of
// the list (the WLAN service stopped, no wireless interface): a failure that carries the
// message's first lines.
JoinedResult parse_netsh_interfaces(std::string_view listing);

}  // namespace kelti::wifi
