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

// A request with the values of its secret members (a Wi-Fi key, a password) replaced by
// "***", found by name wherever they stand, even in a request that is not valid JSON.
std::string masked(std::string_view request);

// A command line shortened and made printable for one log line.
std::string printable(std::string_view text, std::size_t limit = 160);

}  // namespace kelti::sim
