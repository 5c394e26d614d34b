// The console's own native commands (through kelti-bridge) against kelti-sim: the host-key
// prompt on first contact, the status page's reads, the relay, the base router, and the
// program going on after the rover dropped its connection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "support/bridge_process.hpp"
#include "support/default_rover.hpp"
#include "support/rover_commands.hpp"
#include "support/sim_process.hpp"

namespace kelti::sim::testing {
namespace {

using Json = nlohmann::json;
using kelti::testing::BridgeProcess;

class SimThroughBridge : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& arguments = {}) {
    sim_ = std::make_unique<SimProcess>(sim_folder_.path(), arguments);
    bridge_ = std::make_unique<BridgeProcess>(
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", config_folder_.path()}});
  }
  // The answer without its id: {"ok": ...} or {"err": ...}.
  Json call(const std::string& command, const Json& args = Json::object()) {
    bridge_->call(++id_, command, args);
    Json answer = bridge_->answer(id_);
    answer.erase("id");
    return answer;
  }
  Json connect(const Json& trust = nullptr) {
    Json args = {{"ip", "127.0.0.1"},
                 {"port", sim_->ssh_port()},
                 {"username", "firefly"},
                 {"password", test_password}};
    if (!trust.is_null())
      args["trust_host_key"] = trust;
    return call("ssh_connect", args);
  }
  // Connects, trusting the key the simulator offers on first contact.
  void connect_trusting() {
    Json first = connect();
    if (first.value("err", "").find("not available yet") != std::string::npos) {
      GTEST_SKIP() << "the SSH commands are not in this build yet";
    }
    ASSERT_TRUE(first.contains("err")) << first;
    ASSERT_TRUE(std::regex_match(first["err"].get<std::string>(),
                                 std::regex("Unknown host key SHA256:[A-Za-z0-9+/]+")))
        << first;
    fingerprint_ = first["err"].get<std::string>().substr(std::string("Unknown host key ").size());
    ASSERT_EQ(connect(fingerprint_), (Json{{"ok", "SSH Connected"}}));
  }
  std::string run(const std::string& command) {
    Json answer = call("execute_ssh_command", {{"command", command}});
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer;
    return answer.value("ok", "");
  }

  TemporaryFolder sim_folder_;
  TemporaryFolder config_folder_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<BridgeProcess> bridge_;
  std::string fingerprint_;
  int id_ = 0;
  const RoverCommands& commands = rover_commands();
};

TEST_F(SimThroughBridge, StatusPageFlowRelayAndBaseRouter) {
  start();
  connect_trusting();
  if (IsSkipped())
    return;
  EXPECT_NE(sim_->log().find("host key " + fingerprint_ + "\n"), std::string::npos);
  EXPECT_EQ(run(commands.thing_name), default_rover::identity);
  EXPECT_EQ(run(commands.serial_number), default_rover::identity);
  EXPECT_EQ(run(commands.resources), default_rover::resources);
  EXPECT_EQ(Json::parse(run(commands.relay(R"({ "cmd1": { "com":"wifi@n"}})")))["cmd1"]["channel"],
            "6");

  Json reply =
      call("socket_send_message", {{"ip", "127.0.0.1"},
                                   {"port", sim_->router_port()},
                                   {"message", R"({"cmd":{"com":"ifname@wisp","op":"status"}})"}});
  EXPECT_EQ(Json::parse(reply.value("ok", "null")), (Json{{"cmd", {{"status", "down"}}}})) << reply;

  EXPECT_EQ(call("disconnect_ssh"), (Json{{"ok", "SSH session disconnected"}}));
  // Known now: the second contact needs no trust.
  EXPECT_EQ(connect(), (Json{{"ok", "SSH Connected"}}));
}

TEST_F(SimThroughBridge, ProgramGoesOnAfterTheRoverDroppedTheConnection) {
  start({"--drop-after", "1"});
  connect_trusting();
  if (IsSkipped())
    return;
  EXPECT_EQ(run(commands.serial_number), default_rover::identity);
  Json dropped = call("execute_ssh_command", {{"command", commands.serial_number}});
  EXPECT_TRUE(dropped.contains("err")) << dropped;
  // The user switches off and on again.
  call("disconnect_ssh");
  EXPECT_EQ(connect(), (Json{{"ok", "SSH Connected"}}));
  EXPECT_EQ(run(commands.serial_number), default_rover::identity);
}

}  // namespace
}  // namespace kelti::sim::testing
