// The scanning facility on Linux: NetworkManager's command-line client.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "wifi/access_point.hpp"

namespace kelti::wifi {

// Runs `program` (looked up on the search path unless it holds a slash) with nmcli's
// terse listing arguments, without a shell. A scan not finished within `limit` is ended:
// the tool and whatever it started are killed. The system scanner uses "nmcli" and 30 s.
std::unique_ptr<Scanner> make_nmcli_scanner(std::string program,
                                            std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace kelti::wifi
