// get_wifi_networks: the access points around, from the system's scanning facility.
#pragma once

#include "bridge/command.hpp"
#include "wifi/access_point.hpp"

namespace kelti {

bridge::Outcome get_wifi_networks(const bridge::Arguments& args);

// get_wifi_networks with a given facility: one record per access point, in the
// facility's order, or the facility's failure text.
bridge::Outcome scan_wifi_networks(wifi::Scanner& scanner);

}  // namespace kelti
