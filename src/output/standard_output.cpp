#include "output/standard_output.hpp"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "text/utf8.hpp"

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

// Control characters as escapes, so that the text stays on its line. Besides the C0 and
// DEL controls, NEL and the two Unicode separators, which some line readers split at too.
std::string one_line(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 0xF];
    } else if (text.substr(i, 2) == "\xC2\x85") {
      line += "\\u0085";
      ++i;
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      line += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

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
  // The same record wherever it goes: a peer's text must not reach a terminal as control
  // sequences, nor start a line that a reader of either stream would take for its own.
  const std::string line = one_line(text);
  if (command_log.load() == CommandLog::StandardOutput) {
    print_line(line);
    return;
  }
  std::lock_guard lock(output_lock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string logged_text(std::string_view text) {
  if (text.size() <= kLoggedTextLimit)
    return std::string(text);
  const std::size_t shown = text::character_boundary_at_most(text, kLoggedTextLimit);
  return std::string(text.substr(0, shown)) + "... (" + std::to_string(text.size() - shown) +
         " more bytes not shown)";
}

}  // namespace kelti
