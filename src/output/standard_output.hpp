// Whole lines on standard output, never interleaved with one another: the headless driver
// writes its answers here and commands write their own lines, from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/json_text.hpp"

namespace kelti {

void print_line(std::string_view text);

// Writes one line through `write`, which hands its text to the given sink, under the same
// lock; the line feed and the flush are added here. Large answers go out in large writes
// straight from where they lie, never built in memory first.
void print_line_with(const std::function<void(bridge::ByteSink&)>& write);

// Where the lines that commands log go ("Socket connected", "Received data: ..."). Either
// way each is one line whatever it holds, written through text::log_text: control
// characters as escapes, and at most text::kLoggedTextLimit bytes with a note of what was
// left out.
enum class CommandLog {
  // On standard output: the window program's two lines of a TCP exchange.
  StandardOutput,
  // On standard error: kelti-bridge's standard output carries answers only, and no text
  // from a peer may pass for one, even with the two streams joined.
  StandardError,
};

// Set once at start, before any command runs.
void set_command_log(CommandLog log);

// One line of a command's log, where set_command_log says.
void log_line(std::string_view text);
// The same, our own `head` followed by `text` (a peer's), which is cut when long.
void log_line(std::string_view head, std::string_view text);

}  // namespace kelti
