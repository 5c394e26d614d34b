// Which network the laptop has joined, on Linux: NetworkManager's command-line client.
#pragma once

#include <memory>
#include <string>

#include "wifi/joined_network.hpp"

namespace kelti::wifi {

// Runs `program` (looked up on the search path unless it holds a slash) with the arguments
// of nmcli_joined.hpp, without a shell. The system reader uses "nmcli".
std::unique_ptr<JoinedNetworkReader> make_nmcli_joined_network_reader(std::string program);

}  // namespace kelti::wifi
