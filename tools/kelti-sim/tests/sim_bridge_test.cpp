// The console's own native commands (through kelti-bridge) against kelti-sim: the host-key
// prompt on first contact, the status page's reads, the relay, the base router, and the
// program going on after the rover dropped its connection.
#include <gtest/gtest.h>

#include <map>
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
  void start(const std::vector<std::string>& arguments = {},
             std::map<std::string, std::string> environment = {}) {
    sim_ = std::make_unique<SimProcess>(sim_folder_.path(), arguments);
    environment["XDG_CONFIG_HOME"] = config_folder_.path();
    bridge_ = std::make_unique<BridgeProcess>(environment);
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

// The router request of the checks below, which the rover's relay also knows.
const std::string kChannelRequest = R"({ "cmd1": { "com":"wifi@n"}})";

// The laptop on the rover's Wi-Fi, as the stand-in nmcli tells it.
const std::map<std::string, std::string> kOnRoverNetwork = {
    {"PATH", KELTI_TEST_SOURCE_DIR "/fixtures/wifi/bin"},
    {"KELTI_NMCLI_JOINED", "nmcli_joined_two.txt"}};

class ConnectionCheckOfTheSimulator : public SimThroughBridge {
 protected:
  // The check's steps by name.
  std::map<std::string, Json> check(bool on_this_computer) {
    Json args = {{"rover_ip", "127.0.0.1"},
                 {"rover_port", sim_->ssh_port()},
                 {"router_ip", "127.0.0.1"},
                 {"router_port", sim_->router_port()},
                 {"router_request", kChannelRequest},
                 {"relay_command", commands.relay(kChannelRequest)},
                 {"on_this_computer", on_this_computer}};
    Json answer = call("check_connection", args);
    std::map<std::string, Json> steps;
    for (const auto& step : answer["ok"]["steps"])
      steps[step["name"]] = step;
    EXPECT_EQ(steps.size(), 5u) << answer;
    return steps;
  }
};

void expect_step(const Json& step, const std::string& verdict, const std::string& words) {
  EXPECT_EQ(step["verdict"], verdict) << step;
  EXPECT_NE(step.value("text", "").find(words), std::string::npos) << step;
}

// Each fault the demo can show, and the step of the check that tells of it.
TEST_F(ConnectionCheckOfTheSimulator, EachFaultHasItsVerdict) {
  const struct {
    std::vector<std::string> arguments;
    std::string step;
    std::string verdict;
    std::string words;
  } cases[] = {
      {{}, "rover_ssh", "warning", "a host key this laptop does not know yet"},
      {{}, "router", "ok", "replies to requests"},
      {{"--ssh-fault", "refuse"}, "rover_reach", "failed", "Nothing accepts connections"},
      {{"--ssh-fault", "no-answer"}, "rover_reach", "failed", "within 5 seconds"},
      {{"--ssh-fault", "silent"}, "rover_ssh", "failed", "said nothing within 5 seconds"},
      {{"--ssh-fault", "not-ssh"}, "rover_ssh", "failed", "it said \"HTTP/1.1 400 Bad Request\""},
      {{"--router-fault", "close"}, "router", "failed", "closed the connection without a reply"},
      {{"--router-fault", "garbage"}, "router", "failed", "not in its control protocol"},
  };
  for (const auto& sample : cases) {
    SCOPED_TRACE(sample.arguments.empty() ? "no fault" : sample.arguments[1]);
    start(sample.arguments);
    expect_step(check(true)[sample.step], sample.verdict, sample.words);
  }
}

TEST_F(ConnectionCheckOfTheSimulator, AHostKeyMadeForThisStartIsAChangedKey) {
  start();
  connect_trusting();
  if (IsSkipped())
    return;
  expect_step(check(true)["rover_ssh"], "ok", fingerprint_);
  const std::string ssh_port = std::to_string(sim_->ssh_port());
  sim_.reset();
  start({"--ssh-port", ssh_port, "--new-host-key"});
  expect_step(check(true)["rover_ssh"], "failed", "differs from the one trusted");
}

// On the rover's Wi-Fi the router is reached through the held session, as the rover's pages
// reach it.
TEST_F(ConnectionCheckOfTheSimulator, TheRelayReachesTheRoversRouterOrSaysItCannot) {
  for (const bool router_closes : {false, true}) {
    SCOPED_TRACE(router_closes ? "the rover's router closes at once" : "no fault");
    start(router_closes
              ? std::vector<std::string>{"--router-fault", "close", "--router-fault-on", "rover"}
              : std::vector<std::string>{},
          kOnRoverNetwork);
    connect_trusting();
    if (IsSkipped())
      return;
    auto steps = check(false);
    expect_step(steps["wifi"], "ok", "\"Kelti-rover\", the rover's network");
    expect_step(steps["rover_session"], "ok", "The rover session is open.");
    if (router_closes)
      expect_step(steps["router"], "failed", "The rover could not reach its router");
    else
      expect_step(steps["router"], "ok", "The rover reaches its router");
    call("disconnect_ssh");
  }
}

}  // namespace
}  // namespace kelti::sim::testing
