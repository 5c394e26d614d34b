// Quoting as the console does it: one single-quoted word, each ' written as '\''.
#pragma once

#include <string>
#include <string_view>

namespace kelti::sim::testing {

inline std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace kelti::sim::testing
