// Whole lines on standard output, never interleaved with one another: the headless driver
// writes its answers here and commands write their own lines, from any thread.
#pragma once

#include <functional>
#include <string_view>

#include "bridge/json_text.hpp"

namespace kelti {

void print_line(std::string_view text);

// Writes one line through `write`, which hands its text to the given sink, under the same
// lock; the line feed and the flush are added here. Large answers go out in large writes
// straight from where they lie, never built in memory first.
void print_line_with(const std::function<void(bridge::ByteSink&)>& write);

}  // namespace kelti
