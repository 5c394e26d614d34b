// Which Wi-Fi network the laptop has joined, whatever tool tells it. Each platform's reader
// lives in a source of its own; the parsers of the tools' output are pure functions
// (nmcli_joined.hpp, netsh_interfaces.hpp).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kelti::wifi {

// One wireless interface and the network it has joined.
struct JoinedNetwork {
  std::string interface_name;  // as the tool names it ("wlan0", "Wi-Fi 2")
  std::string ssid;            // empty when the tool does not show the name

  bool operator==(const JoinedNetwork&) const = default;
};

// The networks joined, one per interface that has joined one (none when no interface has),
// or why the tool could not tell: "cannot start nmcli (...)", "nmcli exited with status 8
// (Error: NetworkManager is not running.)", "no result within 4 seconds", or the tool's
// message in place of its listing.
using JoinedResult = Result<std::vector<JoinedNetwork>>;

class JoinedNetworkReader {
 public:
  virtual ~JoinedNetworkReader() = default;
  // Asks the platform's tool once; blocks until it has answered or `limit` has passed (the
  // tool is then ended, with whatever it started).
  virtual JoinedResult read(std::chrono::milliseconds limit) = 0;
};

// The reader of the platform the program was built for.
std::unique_ptr<JoinedNetworkReader> make_system_joined_network_reader();

}  // namespace kelti::wifi
