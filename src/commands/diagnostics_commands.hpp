// The diagnostic log as the commands see it: what each command's call and answer add to it,
// the command that reads it back, and the support file.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "bridge/command.hpp"

namespace kelti {

// What the support file tells beyond the log: the last connection check, the laptop's last
// Wi-Fi scan and the device addresses used, whose trusted host keys it lists. One per
// command table, kept by its handlers.
class SupportRecord {
 public:
  void remember_check(const bridge::Arguments& args, const bridge::Json& result);
  void remember_scan(const bridge::Json& networks);
  void remember_address(const std::string& host, std::uint16_t port);

  // The support file's text.
  std::string compose() const;

 private:
  struct Taken {
    std::string time;
    bridge::Json value;
  };
  mutable std::mutex lock_;
  std::optional<Taken> check_;
  std::optional<Taken> scan_;
  std::set<std::pair<std::string, std::uint16_t>> addresses_;
};

// Log lines of a call and its answer. None holds a password or a Wi-Fi key: only addresses,
// account names, outcomes and fingerprints are written.
void note_connect(const bridge::Arguments& args, const bridge::Outcome& answer);
void note_disconnect(const bridge::Outcome& answer);
void note_exchange(const bridge::Arguments& args, const bridge::Outcome& answer);
void note_scan(const bridge::Outcome& answer);
void note_check(const bridge::Outcome& answer);

bridge::Outcome read_diagnostic_log(const bridge::Arguments& args);

}  // namespace kelti
