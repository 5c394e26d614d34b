// check_connection: the road to the devices, step by step, each with a verdict and a plain
// sentence of what it found and what to do next (docs/bridge.md, "Diagnostics").
#pragma once

#include <chrono>

#include "bridge/command.hpp"
#include "ssh/session_store.hpp"
#include "wifi/joined_network.hpp"

namespace kelti {

// The bounds of the check's waits. Every step also ends at the whole check's bound: a step
// that finds no time left is skipped.
struct CheckLimits {
  std::chrono::milliseconds whole = std::chrono::seconds(20);
  // The laptop's Wi-Fi tool (nmcli, netsh).
  std::chrono::milliseconds wifi_tool = std::chrono::seconds(4);
  // A TCP connection to the rover or the router.
  std::chrono::milliseconds connect = std::chrono::seconds(5);
  // The rover's greeting, and then its key exchange.
  std::chrono::milliseconds greeting = std::chrono::seconds(5);
  // How long the check waits for a held session that a command is using.
  std::chrono::milliseconds session_wait = std::chrono::seconds(1);
  // The router's reply, directly or through the rover.
  std::chrono::milliseconds router_reply = std::chrono::seconds(5);
};

// The check, with the laptop's Wi-Fi read by the system's tool. Its result is
// {"steps": [{"name", "title", "verdict", "text"}]}; it fails only should memory run out.
// It never logs in, never writes the known hosts file, and sends the router nothing but
// `router_request` (directly) or `relay_command` (through the held session).
bridge::Outcome check_connection(ssh::SessionStore& store, const bridge::Arguments& args,
                                 const CheckLimits& limits);

// The same, with the laptop's Wi-Fi read by `wifi`.
bridge::Outcome check_connection(ssh::SessionStore& store, const bridge::Arguments& args,
                                 const CheckLimits& limits, wifi::JoinedNetworkReader& wifi);

}  // namespace kelti
