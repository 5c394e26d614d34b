#include "standard_output.hpp"

#include <cstdio>
#include <mutex>

namespace kelti {

void print_line(std::string_view text) {
  static std::mutex output;
  std::lock_guard lock(output);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace kelti
