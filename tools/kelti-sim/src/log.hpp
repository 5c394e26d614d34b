// The simulator's diary on standard error: one line per event. Passwords never go here.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace kelti::sim {

void write_log_line(const std::string& line);

template <typename... Parts>
void log(const Parts&... parts) {
  std::ostringstream line;
  (line << ... << parts);
  write_log_line(line.str());
}

// A request as the log shows it: parsed as JSON, with the value of every member whose name
// is a secret's (a Wi-Fi key, a password), at any depth and however the name is spelled in
// escapes, replaced by "***". A request that cannot be parsed is not shown at all, only its
// size: no pattern finds every way valid JSON can write a name or a value.
std::string masked(std::string_view request);

// A command line shortened and made printable for one log line.
std::string printable(std::string_view text, std::size_t limit = 160);

}  // namespace kelti::sim
