// Whole lines on standard output, never interleaved with one another: the headless driver
// writes its answers here and commands write their own lines, from any thread.
#pragma once

#include <string_view>

namespace kelti {

void print_line(std::string_view text);

}  // namespace kelti
