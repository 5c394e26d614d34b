#include "log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kelti::sim {

void write_log_line(const std::string& line) {
  static std::mutex mutex;
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "kelti-sim %s.%03lld %s\n", stamp, static_cast<long long>(milliseconds),
               line.c_str());
  std::fflush(stderr);
}

std::string masked(std::string_view request) {
  static constexpr std::string_view kSecretNames[] = {"\"wpa_key\"", "\"password\"", "\"passwd\"",
                                                      "\"psk\"", "\"key\""};
  std::string text(request);
  for (std::string_view name : kSecretNames) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      std::size_t value = at + name.size();
      while (value < text.size() && (text[value] == ' ' || text[value] == ':'))
        ++value;
      if (value >= text.size() || text[value] != '"')
        continue;
      std::size_t end = value + 1;
      while (end < text.size() && text[end] != '"')
        end += text[end] == '\\' ? 2 : 1;
      end = std::min(end, text.size());
      text.replace(value + 1, end - value - 1, "***");
    }
  }
  return text;
}

std::string printable(std::string_view text, std::size_t limit) {
  std::string result;
  for (char c : text) {
    if (result.size() >= limit) {
      result += "...";
      break;
    }
    if (c == '\n') {
      result += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      result += '?';
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace kelti::sim
