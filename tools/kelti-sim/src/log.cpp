#include "log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "text/log_text.hpp"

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
  // A line holds what clients sent (a request's wrapper and component names, a peer's
  // address): escaped and cut as every log line of the program is.
  const std::string shown = text::log_text(line);
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "kelti-sim %s.%03lld %s\n", stamp, static_cast<long long>(milliseconds),
               shown.c_str());
  std::fflush(stderr);
}

namespace {

// Far deeper than any request; deeper ones are not parsed (nor walked, nor printed).
constexpr int kDepthLimit = 32;

bool is_secret_name(const std::string& name) {
  static constexpr std::string_view kSecretNames[] = {"wpa_key", "password", "passwd", "psk",
                                                      "key"};
  for (std::string_view secret : kSecretNames) {
    if (name == secret)
      return true;
  }
  return false;
}

void mask_secrets(nlohmann::ordered_json& value) {
  if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      if (is_secret_name(name))
        member = "***";
      else
        mask_secrets(member);
    }
  } else if (value.is_array()) {
    for (auto& element : value)
      mask_secrets(element);
  }
}

}  // namespace

std::string masked(std::string_view request) {
  struct TooDeep {};
  try {
    auto value = nlohmann::ordered_json::parse(
        request, [](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
          if (depth > kDepthLimit)
            throw TooDeep{};
          return true;
        });
    mask_secrets(value);
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const TooDeep&) {
  } catch (const nlohmann::ordered_json::exception&) {
  }
  return "(" + std::to_string(request.size()) + " bytes that are not a JSON request, not shown)";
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
