// Which network the laptop has joined, on Windows: `netsh wlan show interfaces`.
#pragma once

#include <memory>
#include <string>

#include "wifi/joined_network.hpp"

namespace kelti::wifi {

// Runs `program` with the interface list's arguments, without a shell, and reads its output
// in the console's OEM code page. The system reader runs netsh.exe by its full path in the
// system folder.
std::unique_ptr<JoinedNetworkReader> make_netsh_joined_network_reader(std::wstring program);

}  // namespace kelti::wifi
