// The six native commands in one table, shared by the program and the headless driver.
// Each handler lives in its command's module.
#pragma once

#include "bridge/command.hpp"

namespace kelti {

// Each command's arguments, lane, results and the rejection texts the page reads are
// written in docs/bridge.md ("Commands", "Lanes", "Rejection texts"); the console's tests
// hold that table to this one (kelti-bridge --describe).
bridge::CommandTable make_command_table();

}  // namespace kelti
