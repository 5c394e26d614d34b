#include "output/standard_output.hpp"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "text/log_text.hpp"

namespace kelti {

namespace {

std::mutex& output_lock() {
  static std::mutex lock;
  return lock;
}

std::atomic<CommandLog> command_log{CommandLog::StandardOutput};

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

void set_command_log(CommandLog log) {
  command_log.store(log);
}

void log_line(std::string_view text) {
  log_line(text, {});
}

void log_line(std::string_view head, std::string_view text) {
  // The same record wherever it goes: a peer's text must not reach a terminal as control
  // sequences, nor start a line that a reader of either stream would take for its own.
  std::string line = text::log_text(head);
  line += text::log_text(text);
  if (command_log.load() == CommandLog::StandardOutput) {
    print_line(line);
    return;
  }
  std::lock_guard lock(output_lock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace kelti
