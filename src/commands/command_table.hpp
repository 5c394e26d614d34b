// The six native commands in one table, shared by the program and the headless driver.
// Each handler lives in its command's module.
#pragma once

#include <chrono>

#include "bridge/command.hpp"
#include "commands/remote_command.hpp"
#include "commands/tcp_exchange.hpp"

namespace kelti {

// The bounds of the commands' waits, given to the table when it is made: the program takes
// these, a test shorter ones to reach a bound without waiting for it.
struct CommandLimits {
  // Every blocking step of an SSH session, and the longest a remote command may be silent.
  std::chrono::milliseconds session_timeout = std::chrono::seconds(30);
  // The longest a remote command may run.
  std::chrono::milliseconds command_time = kCommandTimeLimit;
  ExchangeLimits exchange;
};

// Each command's arguments, lane, results and the rejection texts the page reads are
// written in docs/bridge.md ("Commands", "Lanes", "Rejection texts"); the console's tests
// hold that table to this one (kelti-bridge --describe).
bridge::CommandTable make_command_table(const CommandLimits& limits = {});

}  // namespace kelti
