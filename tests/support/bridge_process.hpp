// Runs kelti-bridge as a child process and talks to it line by line, as scripts do.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace kelti::testing {

// Where the driver's standard error goes: the test's own, or a file that the test reads.
enum class DriverErrors { Inherit, Capture };

class BridgeProcess {
 public:
  // `environment` entries are added to (or replace) the test's own environment.
  explicit BridgeProcess(const std::map<std::string, std::string>& environment = {},
                         DriverErrors errors = DriverErrors::Inherit);
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  void send_line(const std::string& line);
  // Sends {"id": id, "cmd": command, "args": args}.
  void call(int id, const std::string& command, const nlohmann::json& args);
  // The next line on the child's standard output, or nothing after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Reads lines until the answer line with this id; other lines are kept in `other_lines`.
  nlohmann::json answer(int id, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Closes standard input: the driver answers what is pending, then exits.
  void close_input();
  // Closes standard input and waits for the exit status.
  int finish();

  // Lines on standard output that are not answers.
  std::vector<std::string> other_lines;
  // The lines written to standard error so far (DriverErrors::Capture only).
  std::vector<std::string> error_lines() const;

 private:
  std::string errors_file_;
  ChildProcess child_;
  std::vector<nlohmann::json> early_answers_;
};

// Convenience: one call, one answer, on a fresh process.
nlohmann::json call_once(const std::string& command, const nlohmann::json& args,
                         const std::map<std::string, std::string>& environment = {});

}  // namespace kelti::testing
