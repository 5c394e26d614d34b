#include "standard_output.hpp"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace kelti {

namespace {

std::mutex& output_lock() {
  static std::mutex lock;
  return lock;
}

// C's stream under std::cout (the two are synchronised), so the lines of both kinds keep
// their order. Large runs pass its buffer and go to the system in one write.
class StandardOutputSink final : public bridge::ByteSink {
 public:
  void write(std::string_view bytes) override {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
};

}  // namespace

void print_line(std::string_view text) {
  std::lock_guard lock(output_lock());
  std::cout << text << '\n' << std::flush;
}

void print_line_with(const std::function<void(bridge::ByteSink&)>& write) {
  std::lock_guard lock(output_lock());
  std::cout.flush();
  StandardOutputSink sink;
  write(sink);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace kelti
