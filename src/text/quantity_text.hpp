// Limits as rejection texts name them ("no result within 30 seconds", "exceeded 256 MiB"),
// made from the limit itself, so that a text never tells of a limit that has changed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kelti::text {

// "10 minutes", "30 seconds", "1 second", "300 ms": in the largest of these units that the
// duration is a whole number of.
std::string duration_text(std::chrono::milliseconds duration);

// "256 MiB", "4 KiB", "1000 bytes", "1 byte": in the largest binary unit that the size is
// a whole number of.
std::string size_text(std::size_t bytes);

}  // namespace kelti::text
