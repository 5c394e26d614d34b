// Rejection texts that carry the system's own words for a socket error, "<words> (os error
// N)". The words are each system's own (and on Windows each language's); the code is what
// the tests pin on every system.
#pragma once

#include <string>

#include "support/sockets.hpp"

namespace kelti::testing {

// The text of a connection refused by the peer's system.
inline std::string refused_text() {
#ifdef _WIN32
  return "(os error " + std::to_string(kConnectionRefused) + ")";
#else
  return "Connection refused (os error " + std::to_string(kConnectionRefused) + ")";
#endif
}

// Whether `actual` is `expected`. On Windows a text with "(os error N)" is compared by its
// code and the text around the system's words.
inline bool same_system_text(const std::string& actual, const std::string& expected) {
#ifdef _WIN32
  const auto code = expected.find("(os error ");
  if (code != std::string::npos && actual.size() >= expected.size() - code) {
    const std::string prefix = expected.substr(0, code);
    return actual.compare(0, prefix.size(), prefix) == 0 &&
           actual.compare(actual.size() - (expected.size() - code), std::string::npos, expected,
                          code) == 0;
  }
#endif
  return actual == expected;
}

}  // namespace kelti::testing
