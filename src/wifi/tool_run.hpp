// Runs a system tool to its end, bounded: in time, in what it may print, and in what it may
// leave behind. The Wi-Fi scan and the connection check read the laptop's Wi-Fi through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kelti::wifi {

// What a tool that ran to its end gave.
struct ToolRun {
  std::string output;    // its standard output
  std::string messages;  // its standard error
  int exit_status = 0;   // it exited normally, with this status
};

// Runs `program` (looked up on the search path unless it holds a slash) with `arguments`,
// without a shell, its standard input empty. Whatever the tool starts is ended with it, even a
// child that left its process group. Fails with why, in words that name the tool as `name`:
// "cannot start nmcli (...)", "nmcli printed more than 4 MiB" (past `output_limit`, both
// streams together), "no result within 30 seconds" (past `time_limit`, the tool killed),
// "nmcli ended abnormally" (a signal).
Result<ToolRun> run_tool(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& name, std::chrono::milliseconds time_limit,
                         std::size_t output_limit);

// Why a tool that ended with a status other than 0 failed: "nmcli exited with status 8", and
// what it said on its error stream ("Error: NetworkManager is not running."), in parentheses.
std::string exit_failure_text(const ToolRun& run, const std::string& name);

}  // namespace kelti::wifi
