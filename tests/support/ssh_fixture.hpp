// Shared set-up of the SSH tests: a fresh sshd and configuration folder per test, and
// calls through the real command table and dispatch lanes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "support/sshd_server.hpp"

namespace kelti::testing {

using nlohmann::json;

// Expected answers, written as the driver writes them.
inline json ok(const std::string& result) {
  return json{{"ok", result}};
}
inline json err(const std::string& text) {
  return json{{"err", text}};
}

class SshTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new command table with these limits (and so a new session store) in place of the
  // one SetUp made with the program's own; called before the test's first call.
  void use_limits(const CommandLimits& limits);

  // One call as the page makes it; blocks until it is answered.
  json invoke(const std::string& command, const json& args = json::object());
  std::future<json> invoke_later(const std::string& command, const json& args = json::object());

  // ssh_connect to the test server with its account; `changes` replace or add members.
  // By default the server's key is trusted on the way (trust_host_key).
  json connect(const json& changes = json::object());
  json run(const std::string& command) {
    return invoke("execute_ssh_command", {{"command", command}});
  }

  std::filesystem::path known_hosts_file() const;
  // How many password attempts the server has logged, once it has logged the end of
  // `refused_connections` connections that were dropped before authentication.
  int authentication_attempts(int refused_connections) const;

  std::unique_ptr<SshdServer> server;
  std::filesystem::path config_folder;

 private:
  std::unique_ptr<bridge::CommandTable> table_;
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
};

}  // namespace kelti::testing
