// check_connection against real peers on loopback: a real sshd with its host key known,
// new or changed, scripted TCP peers for what is not SSH and for the router, ports that
// refuse or never answer, the Wi-Fi tool's stand-in, and sessions held, cut or busy.
#include "commands/connection_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/remote_command.hpp"
#include "commands/ssh_connection.hpp"
#include "support/bridge_process.hpp"
#include "support/sshd_server.hpp"
#include "support/tcp_peer.hpp"
#include "support/test_platform.hpp"
#ifdef _WIN32
#include "wifi/netsh_joined_reader.hpp"
#else
#include "wifi/nmcli_joined_reader.hpp"
#endif

namespace kelti::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string fixtures = native_path(KELTI_TEST_SOURCE_DIR "/fixtures/wifi/");

// The request the page passes for the network status, as sent directly.
const std::string kRouterRequest = R"({"cmd1":{"com":"network@frame","op":"status"}})";

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// --- The laptop's Wi-Fi, as each platform's stand-in tool reports it.

enum class Wifi {
  RoverNetwork,  // two interfaces: one on "Home", one on "Kelti-rover"
  BaseNetwork,
  OtherNetwork,  // "Cafe: Guest"
  NoNetwork,
  ToolFails,
  OnThisComputer,  // not looked at: on_this_computer is true
};

std::unique_ptr<wifi::JoinedNetworkReader> wifi_reader(Wifi wifi) {
#ifdef _WIN32
  const char* fixture = wifi == Wifi::RoverNetwork   ? "netsh_interfaces_rover.txt"
                        : wifi == Wifi::BaseNetwork  ? "netsh_interfaces_connected.txt"
                        : wifi == Wifi::OtherNetwork ? "netsh_interfaces_two.txt"
                        : wifi == Wifi::NoNetwork    ? "netsh_interfaces_disconnected.txt"
                                                     : "netsh_wlansvc_stopped.txt";
  set_environment("KELTI_NETSH_FIXTURE", fixtures + fixture);
  const std::string stand_in = native_path(KELTI_NETSH_STAND_IN);
  return wifi::make_netsh_joined_network_reader(std::wstring(stand_in.begin(), stand_in.end()));
#else
  if (wifi == Wifi::ToolFails)
    return wifi::make_nmcli_joined_network_reader(fixtures + "nmcli_not_running.sh");
  const char* fixture = wifi == Wifi::RoverNetwork   ? "nmcli_joined_two.txt"
                        : wifi == Wifi::BaseNetwork  ? "nmcli_joined_one.txt"
                        : wifi == Wifi::OtherNetwork ? "nmcli_joined_escaped.txt"
                                                     : "nmcli_joined_none.txt";
  set_environment("KELTI_NMCLI_JOINED", fixture);
  return wifi::make_nmcli_joined_network_reader(fixtures + "bin/nmcli");
#endif
}

// What the failing tool says, in the sentence's parentheses.
#ifdef _WIN32
const std::string kToolFailure = "The Wireless AutoConfig Service (wlansvc) is not running.";
#else
const std::string kToolFailure =
    "nmcli exited with status 8 (Error: NetworkManager is not running.)";
#endif

// --- What the check should say of a step: its verdict and words its text must hold. In
// the words, {rover}, {router} and {fingerprint} stand for the addresses and the key of
// the situation.
struct Expected {
  std::string verdict;
  std::vector<std::string> words;
};

Expected expected_wifi(Wifi wifi) {
  switch (wifi) {
    case Wifi::RoverNetwork:
      return {"ok", {"The laptop has joined \"Kelti-rover\", the rover's network."}};
    case Wifi::BaseNetwork:
      return {"ok", {"The laptop has joined \"Kelti-base\", the base station's network."}};
    case Wifi::OtherNetwork:
      return {"warning",
              {"The laptop has joined \"Cafe: Guest\", not a Kelti network.",
               "Join \"Kelti-rover\" (the rover) or \"Kelti-base\" (the base station)"}};
    case Wifi::NoNetwork:
      return {"warning", {"The laptop has not joined any Wi-Fi network.", "Join \"Kelti-rover\""}};
    case Wifi::ToolFails:
      return {"warning",
              {"The laptop's Wi-Fi could not be read (" + kToolFailure + ").",
               "the steps below run all the same"}};
    case Wifi::OnThisComputer:
      return {"skipped", {"on this computer", "does not matter"}};
  }
  return {};
}

enum class Rover {
  Refused,     // nothing listens
  NoAnswer,    // connection requests are dropped
  Silent,      // accepts, then says nothing
  NotSsh,      // says "HTTP/1.1 400 Bad Request"
  KnownKey,    // sshd whose key is trusted
  NewKey,      // sshd, nothing trusted
  ChangedKey,  // sshd, another key trusted for its address
};

enum class Session {
  None,
  Held,  // logged in to the test's sshd
  Cut,   // logged in through a forwarder whose connection was then cut
  Busy,  // held, with a remote command running on it
};

enum class Router {
  Unused,  // not reached directly in this situation
  Replies,
  Garbage,
  ClosesAtOnce,
  Refused,
  NoAnswer,
};

struct Situation {
  std::string name;
  Wifi wifi;
  Rover rover;
  Session session;
  Router router;
  std::string relay_command;
  // rover_reach, rover_ssh, rover_session, router
  std::vector<Expected> steps;
};

std::ostream& operator<<(std::ostream& out, const Situation& situation) {
  return out << situation.name;
}

const Expected kSshNotReached{"skipped", {"Skipped: the rover could not be reached (above)."}};
const Expected kNoSession{"skipped",
                          {"No rover session is held; log in on the status page to run commands."}};
const Expected kConnectFirst{"skipped",
                             {"Connect to the rover first (status page), then check again."}};
const Expected kRoverOpen{"ok", {"The rover accepts connections at {rover}."}};
const Expected kKnownKey{"ok",
                         {"The rover's SSH service answers (SSH-2.0-OpenSSH", "{fingerprint}",
                          "the host key trusted for it"}};
const Expected kSessionOpen{"ok", {"The rover session is open."}};

std::vector<Situation> situations() {
  return {
      {"NothingListens",
       Wifi::RoverNetwork,
       Rover::Refused,
       Session::None,
       Router::Unused,
       "",
       {{"failed",
         {"Nothing accepts connections at {rover}: the rover is starting, or its SSH service is "
          "off.",
          "restart the rover"}},
        kSshNotReached,
        kNoSession,
        kConnectFirst}},
      {"RoverNeverAnswers",
       Wifi::OtherNetwork,
       Rover::NoAnswer,
       Session::None,
       Router::Unused,
       "",
       {{"failed",
         {"No answer from {rover} within 1 second: the rover is off, out of range, or the laptop "
          "is on another network.",
          "joined \"Kelti-rover\""}},
        kSshNotReached,
        kNoSession,
        kConnectFirst}},
      {"PeerIsNotSsh",
       Wifi::NoNetwork,
       Rover::NotSsh,
       Session::None,
       Router::Unused,
       "",
       {kRoverOpen,
        {"failed",
         {"Something at {rover} accepts connections but is not an SSH service: it said "
          "\"HTTP/1.1 400 Bad Request\"."}},
        kNoSession,
        kConnectFirst}},
      {"SshServiceSaysNothing",
       Wifi::ToolFails,
       Rover::Silent,
       Session::None,
       Router::Unused,
       "",
       {kRoverOpen,
        {"failed", {"its SSH service said nothing within 2 seconds", "restart the rover"}},
        kNoSession,
        kConnectFirst}},
      {"KnownHostKey",
       Wifi::RoverNetwork,
       Rover::KnownKey,
       Session::None,
       Router::Unused,
       "",
       {kRoverOpen, kKnownKey, kNoSession, kConnectFirst}},
      {"NewHostKey",
       Wifi::RoverNetwork,
       Rover::NewKey,
       Session::None,
       Router::Unused,
       "",
       {kRoverOpen,
        {"warning",
         {"a host key this laptop does not know yet ({fingerprint})",
          "You will be asked to trust it when you connect."}},
        kNoSession,
        kConnectFirst}},
      {"ChangedHostKey",
       Wifi::RoverNetwork,
       Rover::ChangedKey,
       Session::None,
       Router::Unused,
       "",
       {kRoverOpen,
        {"failed",
         {"but its host key ({fingerprint}) differs from the one trusted for {rover}.",
          "If the rover was reinstalled, accept the new key when you connect; otherwise do not "
          "connect, and tell support."}},
        kNoSession,
        kConnectFirst}},
      // The router straight from the laptop: on "Kelti-base", or with the devices here.
      {"RouterReplies",
       Wifi::BaseNetwork,
       Rover::Refused,
       Session::None,
       Router::Replies,
       "",
       {{"failed", {"Nothing accepts connections at {rover}"}},
        kSshNotReached,
        kNoSession,
        {"ok", {"The router at {router} replies to requests."}}}},
      {"RouterAnswersGarbage",
       Wifi::OnThisComputer,
       Rover::Refused,
       Session::None,
       Router::Garbage,
       "",
       {{"failed", {"Nothing accepts connections at {rover}"}},
        kSshNotReached,
        kNoSession,
        {"failed",
         {"The router at {router} replied, but not in its control protocol: "
          "\"\\x1b[0m<<< 0x7e ?? ERR >>>\\r\\n\"."}}}},
      {"RouterClosesAtOnce",
       Wifi::BaseNetwork,
       Rover::Refused,
       Session::None,
       Router::ClosesAtOnce,
       "",
       {{"failed", {"Nothing accepts connections at {rover}"}},
        kSshNotReached,
        kNoSession,
        {"failed", {"The router at {router} closed the connection without a reply"}}}},
      {"RouterRefuses",
       Wifi::OnThisComputer,
       Rover::Refused,
       Session::None,
       Router::Refused,
       "",
       {{"failed", {"Nothing accepts connections at {rover}"}},
        kSshNotReached,
        kNoSession,
        {"failed", {"Nothing accepts connections at {router}: the base station is starting"}}}},
      // The router through the held session, as the rover's pages reach it.
      {"SessionWhoseConnectionWasCut",
       Wifi::RoverNetwork,
       Rover::KnownKey,
       Session::Cut,
       Router::Unused,
       "echo '{\"status\":\"up\"}'",
       {kRoverOpen,
        kKnownKey,
        {"failed", {"The rover session has ended: its connection was closed"}},
        {"skipped", {"The rover session has ended (above): log in again on the status page"}}}},
      {"RelayReplies",
       Wifi::RoverNetwork,
       Rover::KnownKey,
       Session::Held,
       Router::Unused,
       "echo '{\"status\":\"up\"}'",
       {kRoverOpen,
        kKnownKey,
        kSessionOpen,
        {"ok", {"The rover reaches its router at {router}, and the router replies to requests."}}}},
      {"RelayGetsNoReply",
       Wifi::RoverNetwork,
       Rover::KnownKey,
       Session::Held,
       Router::Unused,
       "true",
       {kRoverOpen,
        kKnownKey,
        kSessionOpen,
        {"failed", {"The rover could not reach its router at {router}"}}}},
      {"RelayGetsGarbage",
       Wifi::OtherNetwork,
       Rover::KnownKey,
       Session::Held,
       Router::Unused,
       "echo 'ERR#garbled'",
       {kRoverOpen,
        kKnownKey,
        kSessionOpen,
        {"failed", {"the reply is not in the router's control protocol: \"ERR#garbled\\n\""}}}},
      {"SessionBusyWithACommand",
       Wifi::RoverNetwork,
       Rover::KnownKey,
       Session::Busy,
       Router::Unused,
       "echo '{\"status\":\"up\"}'",
       {kRoverOpen,
        kKnownKey,
        {"ok", {"The rover session is open: a command is running on it now."}},
        {"skipped", {"The rover session stayed busy with another command"}}}},
      {"SessionHeldWhileTheRoverIsGone",
       Wifi::RoverNetwork,
       Rover::Refused,
       Session::Held,
       Router::Unused,
       "echo '{\"status\":\"up\"}'",
       {{"failed", {"Nothing accepts connections at {rover}"}},
        kSshNotReached,
        {"warning", {"A rover session is held, but the rover does not answer new connections"}},
        {"skipped", {"the router is reached through the rover, which could not be reached"}}}},
  };
}

// Short bounds: the cases that wait for a bound wait for these.
CheckLimits test_limits() {
  CheckLimits limits;
  limits.connect = 1s;
  limits.greeting = 2s;
  limits.wifi_tool = 30s;
  limits.session_wait = 300ms;
  limits.router_reply = 2s;
  return limits;
}

class ConnectionCheckTest : public ::testing::TestWithParam<Situation> {
 protected:
  void SetUp() override {
    config_folder_ = make_temporary_folder("kelti-check-config-");
    // Set before any command thread exists; the known hosts file is looked up there.
#ifdef _WIN32
    set_environment("APPDATA", config_folder_.string());
#else
    set_environment("XDG_CONFIG_HOME", config_folder_.string());
#endif
  }
  void TearDown() override {
    disconnect_ssh(store_, {});
    if (server_) {
      EXPECT_EQ(server_->log().find(server_->password()), std::string::npos)
          << "the password is in the sshd log";
    }
    server_.reset();
    std::error_code ignored;
    fs::remove_all(config_folder_, ignored);
  }

  fs::path known_hosts_file() const {
    return config_folder_ / "kelti-tool" / "known_hosts";
  }
  std::string known_hosts_name(std::uint16_t port) const {
    return "[127.0.0.1]:" + std::to_string(port);
  }

  SshdServer& server() {
    if (!server_)
      server_ = std::make_unique<SshdServer>();
    return *server_;
  }

  // Logs in to the test's sshd at `port` (the server's own, or a forwarder's), trusting its
  // key on the way, as the status page's connect does.
  void log_in(std::uint16_t port) {
    bridge::Arguments args;
    args.set("ip", server().host());
    args.set("port", port);
    args.set("username", server().user());
    args.set("password", server().password());
    args.set("trust_host_key", server().fingerprint());
    auto connected = ssh_connect(store_, args, 30s);
    ASSERT_TRUE(connected.ok()) << connected.value();
  }

  json check(std::uint16_t rover_port, std::uint16_t router_port, const Situation& situation,
             const CheckLimits& limits) {
    bridge::Arguments args;
    args.set("rover_ip", "127.0.0.1");
    args.set("rover_port", rover_port);
    args.set("router_ip", "127.0.0.1");
    args.set("router_port", router_port);
    args.set("router_request", kRouterRequest);
    args.set("relay_command", situation.relay_command);
    if (situation.wifi == Wifi::OnThisComputer)
      args.set("on_this_computer", true);
    auto reader = wifi_reader(situation.wifi);
    auto outcome = check_connection(store_, args, limits, *reader);
    EXPECT_TRUE(outcome.ok()) << outcome.value();
    return outcome.value();
  }

  ssh::SessionStore store_;
  fs::path config_folder_;
  std::unique_ptr<SshdServer> server_;
};

std::string filled(std::string words,
                   const std::vector<std::pair<std::string, std::string>>& fill) {
  for (const auto& [name, value] : fill) {
    for (auto at = words.find(name); at != std::string::npos; at = words.find(name, at))
      words.replace(at, name.size(), value);
  }
  return words;
}

TEST_P(ConnectionCheckTest, SaysWhatItFoundStepByStep) {
  const Situation& situation = GetParam();

  // The rover's end.
  std::unique_ptr<LoopbackPeer> rover_peer;
  std::unique_ptr<IdleListener> rover_listener;
  std::uint16_t rover_port = 0;
  switch (situation.rover) {
    case Rover::Refused:
      rover_port = unused_port();
      break;
    case Rover::NoAnswer:
      rover_listener = std::make_unique<IdleListener>(IdleListener::Backlog::Full);
      if (!rover_listener->full())
        GTEST_SKIP() << "this system does not drop connection requests to a full queue";
      rover_port = rover_listener->port();
      break;
    case Rover::Silent:
      rover_listener = std::make_unique<IdleListener>(IdleListener::Backlog::Open);
      rover_port = rover_listener->port();
      break;
    case Rover::NotSsh:
      rover_peer = std::make_unique<LoopbackPeer>([](PeerConnection& connection) {
        connection.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        connection.hold_until_client_closes();
      });
      rover_port = rover_peer->port();
      break;
    case Rover::KnownKey:
    case Rover::NewKey:
    case Rover::ChangedKey:
      rover_port = server().port();
      break;
  }
  std::string known_hosts;
  if (situation.rover == Rover::KnownKey || situation.rover == Rover::ChangedKey) {
    known_hosts = known_hosts_name(rover_port) + " " + server().public_key() + "\n";
    fs::create_directories(known_hosts_file().parent_path());
    std::ofstream(known_hosts_file(), std::ios::binary) << known_hosts;
  }
  if (situation.rover == Rover::ChangedKey) {
    // The rover was reinstalled, or someone else answers at its address.
    server().stop();
    server().replace_host_key();
    server().start();
  }

  // The held session.
  std::unique_ptr<LoopbackForwarder> network;
  std::future<bridge::Outcome> busy;
  switch (situation.session) {
    case Session::None:
      break;
    case Session::Held:
      log_in(server().port());
      break;
    case Session::Cut:
      network = std::make_unique<LoopbackForwarder>(server().port());
      log_in(network->port());
      network->cut(LoopbackForwarder::Cut::Close);
      break;
    case Session::Busy: {
      log_in(server().port());
      const std::string started = server().path_in_home("busy-started");
      busy = std::async(std::launch::async, [this, started] {
        bridge::Arguments args;
        args.set("command", "touch " + started + " && sleep 3");
        return execute_ssh_command(store_, args, 60s);
      });
      // Running once the file is there: the command holds the session from its start.
      for (int i = 0; i < 300 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(fs::exists(started)) << "the busy command did not start";
      break;
    }
  }
  if (known_hosts.empty() && situation.session == Session::None && fs::exists(known_hosts_file()))
    FAIL() << "set-up left a known hosts file behind";
  const std::string known_hosts_before =
      fs::exists(known_hosts_file()) ? read_file(known_hosts_file()) : std::string();
  const bool had_known_hosts = fs::exists(known_hosts_file());

  // The router's end, reached directly.
  std::unique_ptr<LoopbackPeer> router_peer;
  std::unique_ptr<IdleListener> router_listener;
  std::uint16_t router_port = 0;
  auto answering = [](std::string reply) {
    return [reply](PeerConnection& connection) {
      connection.read_request(kRouterRequest.size());
      connection.send(reply);
      connection.finish();
    };
  };
  switch (situation.router) {
    case Router::Unused:
    case Router::Refused:
      router_port = unused_port();
      break;
    case Router::NoAnswer:
      router_listener = std::make_unique<IdleListener>(IdleListener::Backlog::Full);
      router_port = router_listener->port();
      break;
    case Router::Replies:
      router_peer = std::make_unique<LoopbackPeer>(answering(R"({"result":{"status":"up"}})"));
      break;
    case Router::Garbage:
      router_peer = std::make_unique<LoopbackPeer>(answering("\x1b[0m<<< 0x7e ?? ERR >>>\r\n"));
      break;
    case Router::ClosesAtOnce:
      router_peer = std::make_unique<LoopbackPeer>(answering(""));
      break;
  }
  if (router_peer)
    router_port = router_peer->port();

  const json result = check(rover_port, router_port, situation, test_limits());

  ASSERT_TRUE(result.is_object() && result.size() == 1 && result["steps"].is_array()) << result;
  const json& steps = result["steps"];
  ASSERT_EQ(steps.size(), 5u) << result.dump(2);
  const char* names[] = {"wifi", "rover_reach", "rover_ssh", "rover_session", "router"};
  std::vector<Expected> expected{expected_wifi(situation.wifi)};
  expected.insert(expected.end(), situation.steps.begin(), situation.steps.end());
  const std::vector<std::pair<std::string, std::string>> fill{
      {"{rover}", "127.0.0.1:" + std::to_string(rover_port)},
      {"{router}", "127.0.0.1:" + std::to_string(router_port)},
      {"{fingerprint}", server_ ? server_->fingerprint() : "(no server)"}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    const json& step = steps[i];
    ASSERT_EQ(step.size(), 4u) << step;
    EXPECT_EQ(step["name"], names[i]);
    EXPECT_TRUE(step["title"].is_string() && !step["title"].get<std::string>().empty());
    EXPECT_EQ(step["verdict"], expected[i].verdict) << step["text"];
    const std::string text = step["text"].get<std::string>();
    for (const auto& words : expected[i].words)
      EXPECT_NE(text.find(filled(words, fill)), std::string::npos) << text;
  }

  // Only the given request reached the router, and it was never sent one otherwise.
  if (router_peer) {
    router_peer->wait();
    EXPECT_EQ(router_peer->received, kRouterRequest);
    EXPECT_TRUE(router_peer->client_closed);
  }
  // The check trusts nothing: the known hosts file is as it was.
  EXPECT_EQ(fs::exists(known_hosts_file()), had_known_hosts);
  if (had_known_hosts) {
    EXPECT_EQ(read_file(known_hosts_file()), known_hosts_before);
  }
  if (busy.valid()) {
    auto ran = busy.get();
    EXPECT_TRUE(ran.ok()) << ran.value();
  }
}

INSTANTIATE_TEST_SUITE_P(Situations, ConnectionCheckTest, ::testing::ValuesIn(situations()),
                         [](const auto& info) { return info.param.name; });

// Neither the rover nor the router ever answers: the check ends within its own bound, and
// the steps it had no time for say so.
TEST_F(ConnectionCheckTest, EndsWithinItsBoundWhenNothingAnswers) {
  IdleListener rover(IdleListener::Backlog::Full);
  IdleListener router(IdleListener::Backlog::Full);
  if (!rover.full() || !router.full())
    GTEST_SKIP() << "this system does not drop connection requests to a full queue";
  CheckLimits limits = test_limits();
  limits.whole = 1500ms;
  const Situation situation{
      "", Wifi::OnThisComputer, Rover::NoAnswer, Session::None, Router::NoAnswer, "", {}};
  const auto started = std::chrono::steady_clock::now();
  const json result = check(rover.port(), router.port(), situation, limits);
  const auto took = std::chrono::steady_clock::now() - started;
  std::cout << "the check took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  const json& steps = result["steps"];
  ASSERT_EQ(steps.size(), 5u) << result;
  EXPECT_EQ(steps[1]["verdict"], "failed");
  EXPECT_EQ(steps[2]["verdict"], "skipped");
  EXPECT_EQ(steps[3]["verdict"], "skipped");
  // The router gets what is left of the bound, or nothing at all.
  const std::string router_verdict = steps[4]["verdict"];
  const std::string router_text = steps[4]["text"];
  if (router_verdict == "failed") {
    EXPECT_EQ(router_text.rfind("No answer from 127.0.0.1:" + std::to_string(router.port()), 0), 0u)
        << router_text;
  } else {
    EXPECT_EQ(router_verdict, "skipped");
    EXPECT_EQ(router_text, "Skipped: the check ran out of time (1500 ms).");
  }
}

// Through the command table in kelti-bridge: the command's name, its arguments (the boolean
// among them) and its result as the page receives it, word for word.
TEST(CheckConnectionCommand, AnswersTheStepsAsThePageReadsThem) {
  LoopbackPeer router([](PeerConnection& connection) {
    connection.read_request(kRouterRequest.size());
    connection.send(R"({"result":{"status":"up"}})");
    connection.finish();
  });
  const std::uint16_t rover_port = unused_port();
  const std::string rover = "127.0.0.1:" + std::to_string(rover_port);
  const std::string router_address = "127.0.0.1:" + std::to_string(router.port());
  BridgeProcess bridge;
  bridge.call(1, "check_connection",
              {{"rover_ip", "127.0.0.1"},
               {"rover_port", rover_port},
               {"router_ip", "127.0.0.1"},
               {"router_port", router.port()},
               {"router_request", kRouterRequest},
               {"relay_command", "echo unused"},
               {"on_this_computer", true}});
  const json steps = json::array({
      {{"name", "wifi"},
       {"title", "Laptop's Wi-Fi"},
       {"verdict", "skipped"},
       {"text", "The demo's devices run on this computer, so the laptop's Wi-Fi does not matter."}},
      {{"name", "rover_reach"},
       {"title", "Rover connection"},
       {"verdict", "failed"},
       {"text", "Nothing accepts connections at " + rover +
                    ": the rover is starting, or its SSH service is off. Wait a minute and check "
                    "again; if it stays so, restart the rover."}},
      {{"name", "rover_ssh"},
       {"title", "Rover SSH service"},
       {"verdict", "skipped"},
       {"text", "Skipped: the rover could not be reached (above)."}},
      {{"name", "rover_session"},
       {"title", "Rover session"},
       {"verdict", "skipped"},
       {"text", "No rover session is held; log in on the status page to run commands."}},
      {{"name", "router"},
       {"title", "Router"},
       {"verdict", "ok"},
       {"text", "The router at " + router_address + " replies to requests."}},
  });
  EXPECT_EQ(bridge.answer(1), json({{"id", 1}, {"ok", {{"steps", steps}}}}));

  // A bool that is not one is refused before anything runs.
  bridge.call(2, "check_connection",
              {{"rover_ip", "127.0.0.1"},
               {"rover_port", rover_port},
               {"router_ip", "127.0.0.1"},
               {"router_port", router.port()},
               {"router_request", kRouterRequest},
               {"relay_command", "echo unused"},
               {"on_this_computer", "yes"}});
  EXPECT_EQ(bridge.answer(2),
            json({{"id", 2},
                  {"err",
                   "invalid args `on_this_computer` for command `check_connection`: invalid type: "
                   "string \"yes\", expected a boolean"}}));
  EXPECT_EQ(bridge.finish(), 0);
  router.wait();
  EXPECT_EQ(router.received, kRouterRequest);
}

}  // namespace
}  // namespace kelti::testing
