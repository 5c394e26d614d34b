// What every call message the readers take must keep to, checked on what they made of it:
// no more values and no deeper nesting than the limits allow, whatever the input was.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/command.hpp"
#include "bridge/message_reader.hpp"

namespace kelti::fuzz {

// Aborts when `value` (the whole message, or its arguments at `depth`) breaks a limit.
// Walked with a stack of its own: the value may be as deep as the limit allows.
inline void check_within_limits(const bridge::Json& value, int depth = 0) {
  std::size_t values = 0;
  std::vector<std::pair<const bridge::Json*, int>> open{{&value, depth}};
  while (!open.empty()) {
    auto [next, level] = open.back();
    open.pop_back();
    if (++values > bridge::kMessageValueLimit || level > bridge::kMessageDepthLimit)
      std::abort();
    if (next->is_structured()) {
      for (const auto& inner : *next)
        open.emplace_back(&inner, level + 1);
    }
  }
}

// An input that ends in a blank is also read padded with blanks to one byte past the size
// limit, where it must be refused for its size alone.
inline void check_size_limit(std::string_view input) {
  if (input.empty() || input.back() != ' ' || input.size() > bridge::kMessageSizeLimit)
    return;
  std::string padded(input);
  padded.resize(bridge::kMessageSizeLimit + 1, ' ');
  if (bridge::read_message(padded).refusal.find("larger than") == std::string::npos)
    std::abort();
}

}  // namespace kelti::fuzz
