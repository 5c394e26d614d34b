// The scanning facility on Linux: NetworkManager's command-line client.
#pragma once

#include <memory>
#include <string>

#include "wifi/access_point.hpp"

namespace kelti::wifi {

// Runs `program` (looked up on the search path unless it holds a slash) with nmcli's
// terse listing arguments, without a shell. The system scanner uses "nmcli".
std::unique_ptr<Scanner> make_nmcli_scanner(std::string program);

}  // namespace kelti::wifi
