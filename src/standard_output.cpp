#include "standard_output.hpp"

#include <iostream>
#include <mutex>

namespace kelti {

namespace {

std::mutex& output_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void print_line(std::string_view text) {
  std::lock_guard lock(output_lock());
  std::cout << text << '\n' << std::flush;
}

void print_line_with(const std::function<void(std::ostream&)>& write) {
  std::lock_guard lock(output_lock());
  write(std::cout);
  std::cout << '\n' << std::flush;
}

}  // namespace kelti
