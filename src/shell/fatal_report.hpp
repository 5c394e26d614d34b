// The last words of a program that cannot start: on standard error, as every start-up
// failure is reported, and on Windows also in a message box when standard error leads
// nowhere, as for a program started from the Start menu.
#pragma once

#include <string_view>

namespace kelti::shell {

void report_fatal(std::string_view text);

// Reports and ends the program at once with a status that says it failed, the window and
// its web view with it: for a start that cannot go on once the window exists.
[[noreturn]] void end_with_fatal(std::string_view text);

// Why the web view cannot start, in words for the person who started the program.
std::string_view missing_web_view_text();

// What to do about a web view that is installed but does not start.
std::string_view web_view_repair_text();

}  // namespace kelti::shell
