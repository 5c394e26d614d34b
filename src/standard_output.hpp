// Whole lines on standard output, never interleaved with one another: the headless driver
// writes its answers here and commands write their own lines, from any thread.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

namespace kelti {

void print_line(std::string_view text);

// Writes one line through `write`, which streams its text to the given stream, under the
// same lock; the line feed and the flush are added here. Large answers are streamed
// rather than built in memory first.
void print_line_with(const std::function<void(std::ostream&)>& write);

}  // namespace kelti
