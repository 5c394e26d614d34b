// execute_ssh_command against a real sshd: what comes back, what does not, and what
// happens when calls meet or the connection breaks.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "commands/remote_command.hpp"
#include "commands/ssh_connection.hpp"
#include "support/bridge_process.hpp"
#include "support/ssh_fixture.hpp"
#include "support/system_text.hpp"
#include "support/tcp_peer.hpp"

namespace kelti::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool is_library_error_text(const json& answer) {
  return answer.contains("err") && std::regex_match(answer["err"].get<std::string>(),
                                                    std::regex(R"(\[Session\(-\d+\)\] .+)"));
}

TEST_F(SshTest, CommandOutputIsStandardOutputExactly) {
  ASSERT_EQ(connect(), ok("SSH Connected"));
  const struct {
    const char* name;
    std::string command;
    json expected;
  } cases[] = {
      {"a line keeps its line feed", "printf 'abc\\n'", ok("abc\n")},
      {"nothing", "true", ok("")},
      {"one byte on standard error only", "printf x >&2", ok("")},
      // More than the channel's receive window, which stalls a channel that keeps it.
      {"3 MB on standard error only", "head -c 3000000 /dev/zero | tr '\\0' e >&2", ok("")},
      {"both streams interleaved", "for i in 1 2 3; do echo o$i; echo e$i >&2; done",
       ok("o1\no2\no3\n")},
      {"non-zero exit keeps its output", "printf partial; exit 3", ok("partial")},
      {"several lines go as they are", "echo one\necho two | tr a-z A-Z", ok("one\nTWO\n")},
      {"multi-byte UTF-8", "printf '\\303\\251\\342\\202\\254\\360\\237\\230\\200'",
       ok("\u00e9\u20ac\U0001F600")},
      {"more than one read", "head -c 5000000 /dev/zero | tr '\\0' a",
       ok(std::string(5000000, 'a'))},
      {"one invalid byte", "printf 'ok\\377ok'", err("stream did not contain valid UTF-8")},
      {"a lone surrogate", "printf '\\355\\240\\200'", err("stream did not contain valid UTF-8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = run(c.command);
    EXPECT_EQ(answer, c.expected) << answer.dump().substr(0, 200);
  }
}

TEST_F(SshTest, NulInCommandIsRefusedAndNothingRuns) {
  ASSERT_EQ(connect(), ok("SSH Connected"));
  const auto marker = server->path_in_home("marker");
  std::string command = "touch " + marker;
  command += '\0';
  command += " more";
  EXPECT_EQ(run(command),
            err("[Session(-34)] provided data contained a nul byte and could not be used as as "
                "string"));
  EXPECT_EQ(run("echo still here"), ok("still here\n"));
  EXPECT_EQ(run("test -e " + marker + " || echo absent"), ok("absent\n"));
}

TEST_F(SshTest, CommandsWithoutSessionAreNotInitialized) {
  EXPECT_EQ(run("echo hi"), err("SSH session not initialized"));
  ASSERT_EQ(connect(), ok("SSH Connected"));
  ASSERT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  EXPECT_EQ(run("echo hi"), err("SSH session not initialized"));
}

TEST_F(SshTest, ConcurrentCallsRunOneAfterTheOtherWithTheirOwnOutput) {
  ASSERT_EQ(connect(), ok("SSH Connected"));
  // Each command holds a lock folder on the server while it runs; an overlap shows.
  const std::string busy = server->path_in_home("busy");
  auto command = [&](const std::string& name) {
    return "if mkdir " + busy + " 2>/dev/null; then sleep 0.3; rmdir " + busy + "; echo " + name +
           "; else echo overlap; fi";
  };
  auto first = invoke_later("execute_ssh_command", {{"command", command("first")}});
  auto second = invoke_later("execute_ssh_command", {{"command", command("second")}});
  EXPECT_EQ(first.get(), ok("first\n"));
  EXPECT_EQ(second.get(), ok("second\n"));
}

// Remote commands wait for the session in a queue of their own: however many are waiting,
// a Wi-Fi scan is answered at once, and the waiting commands still run in call order.
TEST_F(SshTest, WaitingCommandsHoldNoPoolWorkerAndKeepTheirOrder) {
  ASSERT_EQ(connect(), ok("SSH Connected"));
  const std::string log = server->path_in_home("order");
  auto first = invoke_later("execute_ssh_command", {{"command", "sleep 4; echo 0 >> " + log}});
  const int waiting = static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 1;
  std::vector<std::future<json>> queued;
  for (int i = 1; i <= waiting; ++i) {
    queued.push_back(invoke_later("execute_ssh_command",
                                  {{"command", "echo " + std::to_string(i) + " >> " + log}}));
  }
  // Answered whether or not this machine has a scanner: only the time of the answer counts.
  auto scan = invoke_later("get_wifi_networks");
  ASSERT_EQ(scan.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout)
      << "the scan waited for the remote commands";
  EXPECT_EQ(first.get(), ok(""));
  for (auto& answer : queued)
    EXPECT_EQ(answer.get(), ok(""));
  std::string expected;
  for (int i = 0; i <= waiting; ++i)
    expected += std::to_string(i) + "\n";
  EXPECT_EQ(run("cat " + log), ok(expected));
}

TEST_F(SshTest, CommandSilentLongerThanTheTimeoutFailsAndTheSessionStays) {
  CommandLimits limits;
  limits.session_timeout = 1500ms;
  use_limits(limits);
  ASSERT_EQ(connect(), ok("SSH Connected"));
  auto started = std::chrono::steady_clock::now();
  auto answer = run("sleep 6; echo late");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s)
      << "the time-out did not bound the wait";
  ASSERT_TRUE(answer.contains("err")) << answer;
  const std::string text = answer["err"];
  EXPECT_TRUE(text == "Timed out waiting on socket" || text == "API timeout expired") << text;
  EXPECT_EQ(run("echo next"), ok("next\n"));
}

// Output every fifth of a second keeps each wait short: only the limit on the whole run
// ends such a command.
TEST_F(SshTest, ACommandPastTheTimeLimitIsEndedAndTheSessionStays) {
  CommandLimits limits;
  limits.command_time = 2s;
  use_limits(limits);
  ASSERT_EQ(connect(), ok("SSH Connected"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run("for i in $(seq 50); do echo x; sleep 0.2; done"),
            err("Command did not finish within 2 seconds"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "the limit did not end the run";
  EXPECT_EQ(run("echo next"), ok("next\n"));
}

// The answer comes once the output has ended, not when the command does (sshd ends the
// output once the command has closed both its output streams).
TEST_F(SshTest, ACommandThatClosesItsOutputAndRunsOnIsAnsweredWithWhatItWrote) {
  ASSERT_EQ(connect(), ok("SSH Connected"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);  // the second one right after the first
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run("printf 'started\\n'; exec <&- >&- 2>&-; sleep 15"), ok("started\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s)
        << "the answer waited for the command";
  }
  EXPECT_EQ(run("echo next"), ok("next\n"));
}

// SSH ends a channel's data once, for standard output and standard error together, and
// sshd does so only when the command has closed both: a command that closes its standard
// output alone (or leaves a daemon behind that holds standard error) is answered when its
// standard error closes, and fails like a silent command when that takes longer than the
// session's time-out, its output lost. The channel carries nothing that would tell the
// closed standard output apart, so this is how it is (docs/bridge.md says so).
TEST_F(SshTest, ACommandThatClosesOnlyItsStandardOutputIsAnsweredWhenItsErrorStreamCloses) {
  CommandLimits limits;
  limits.session_timeout = 1500ms;
  use_limits(limits);
  ASSERT_EQ(connect(), ok("SSH Connected"));
  const auto silent = [](const json& answer) {
    return answer == err("Timed out waiting on socket") || answer == err("API timeout expired");
  };
  const struct {
    const char* name;
    std::string command;
    std::function<bool(const json&)> expected;
  } cases[] = {
      {"ends soon after", "printf 'before\\n'; exec >&-; sleep 0.5",
       [](const json& answer) { return answer == ok("before\n"); }},
      {"closes both", "printf 'before\\n'; exec >&- 2>&-; sleep 6",
       [](const json& answer) { return answer == ok("before\n"); }},
      {"runs on", "printf 'before\\n'; exec >&-; sleep 6", silent},
      {"a daemon holds standard error", "printf 'before\\n'; sleep 6 >/dev/null &", silent},
      {"a daemon holds neither", "printf 'before\\n'; sleep 6 >/dev/null 2>&1 &",
       [](const json& answer) { return answer == ok("before\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = run(c.command);
    EXPECT_TRUE(c.expected(answer)) << answer;
  }
  EXPECT_EQ(run("echo next"), ok("next\n"));
}

// disconnect_ssh does not queue behind a running command: it ends it, and the commands
// queued behind it, which answer as the running one does and never run, not even on the
// session of a connect that comes before their turn. A command called after the disconnect
// finds no session; a new connection then works as ever.
TEST_F(SshTest, DisconnectEndsARunningCommandInsteadOfWaitingForIt) {
  ASSERT_EQ(connect(), ok("SSH Connected"));
  const fs::path marker = server->path_in_home("running");
  const fs::path ran_late = server->path_in_home("ran-late");
  auto running =
      invoke_later("execute_ssh_command",
                   {{"command", "touch " + marker.string() +
                                    "; for i in $(seq 150); do echo x; sleep 0.2; done"}});
  std::vector<std::future<json>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(
        invoke_later("execute_ssh_command", {{"command", "echo queued >> " + ran_late.string()}}));
  }
  const auto waiting_since = std::chrono::steady_clock::now();
  while (!fs::exists(marker) && std::chrono::steady_clock::now() - waiting_since < 20s)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(marker)) << "the command never started";

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  // The command writes for 30 s; the disconnect must not have waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(running.get(), err(std::string(kEndedByDisconnectText)));
  // Queued ones may still be waiting for their turn when the next connect comes.
  EXPECT_EQ(connect(), ok("SSH Connected"));
  for (auto& behind : queued)
    EXPECT_EQ(behind.get(), err(std::string(kEndedByDisconnectText)));
  EXPECT_EQ(run("test -e " + ran_late.string() + " || echo none ran"), ok("none ran\n"));

  EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  EXPECT_EQ(run("echo after"), err("SSH session not initialized"));
  EXPECT_EQ(connect(), ok("SSH Connected"));
  EXPECT_EQ(run("echo after"), ok("after\n"));
}

// A disconnect counts from the moment it is called, not from its turn: while a router
// exchange holds the serial lane (a router that never answers), the disconnect waits there,
// but a remote command called after it must not run on the session being left, even once a
// connect to another rover is called too; one called before it never runs either.
TEST_F(SshTest, ACommandCalledAfterADisconnectNeverRunsOnTheSessionBeingLeft) {
  ASSERT_EQ(connect(), ok("SSH Connected"));
  std::promise<void> exchange_started;
  std::promise<void> release_router;
  auto released = release_router.get_future().share();
  LoopbackPeer silent_router([&](PeerConnection& connection) {
    connection.read_request(4);
    exchange_started.set_value();
    // Bounded only so that a failed assertion, which leaves the test early, is not held here.
    released.wait_for(2min);
    connection.finish();
  });
  auto exchange =
      invoke_later("socket_send_message",
                   {{"ip", "127.0.0.1"}, {"port", silent_router.port()}, {"message", "ping"}});
  exchange_started.get_future().wait();

  const fs::path ran = server->path_in_home("ran");
  const auto marking = [&](const std::string& name) {
    return "echo " + name + " >> " + ran.string() + "; echo " + name;
  };
  // A command that runs until the test lets it end holds the queued lane, so that the
  // next one is still waiting for its turn when the disconnect is called.
  const fs::path holds = server->path_in_home("holds");
  const fs::path go = server->path_in_home("go");
  auto holding = invoke_later("execute_ssh_command",
                              {{"command", "touch " + holds.string() + "; while ! test -e " +
                                               go.string() + "; do sleep 0.05; done; echo held"}});
  const auto waiting_since = std::chrono::steady_clock::now();
  while (!fs::exists(holds) && std::chrono::steady_clock::now() - waiting_since < 20s)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(holds)) << "the holding command never started";
  auto called_before = invoke_later("execute_ssh_command", {{"command", marking("before")}});
  auto disconnected = invoke_later("disconnect_ssh");
  std::ofstream(go).close();
  EXPECT_EQ(holding.get(), ok("held\n"));
  auto called_after = invoke_later("execute_ssh_command", {{"command", marking("after")}});
  auto reconnected = invoke_later("ssh_connect", {{"ip", server->host()},
                                                  {"port", server->port()},
                                                  {"username", server->user()},
                                                  {"password", server->password()}});
  auto called_after_connect =
      invoke_later("execute_ssh_command", {{"command", marking("after-connect")}});
  // The queued lane answers these while the router still holds the serial lane.
  EXPECT_EQ(called_before.get(), err(std::string(kEndedByDisconnectText)));
  EXPECT_EQ(called_after.get(), err("SSH session not initialized"));
  EXPECT_EQ(called_after_connect.get(), err("SSH session not initialized"));
  EXPECT_EQ(exchange.wait_for(0s), std::future_status::timeout);

  release_router.set_value();
  EXPECT_TRUE(exchange.get().contains("ok"));
  EXPECT_EQ(disconnected.get(), ok("SSH session disconnected"));
  EXPECT_EQ(reconnected.get(), ok("SSH Connected"));
  EXPECT_EQ(run("test -e " + ran.string() + " || echo none ran"), ok("none ran\n"));
}

// A broken connection fails the commands until a disconnect or a connect ends the session:
// disconnect_ssh empties the holder whether or not its goodbye can still be sent, and a
// connect that finds the connection gone releases it before it connects anew.
TEST_F(SshTest, BrokenConnectionFailsCommandsUntilDisconnectedOrConnectedAgain) {
  for (const bool disconnect_first : {true, false}) {
    SCOPED_TRACE(disconnect_first ? "disconnect, then connect" : "connect");
    ASSERT_EQ(connect(), ok("SSH Connected"));
    ASSERT_EQ(run("echo before"), ok("before\n"));

    server->stop();
    auto failed = run("echo during");
    EXPECT_TRUE(is_library_error_text(failed)) << failed;
    if (disconnect_first) {
      auto disconnected = invoke("disconnect_ssh");
      EXPECT_TRUE(disconnected == ok("SSH session disconnected") ||
                  is_library_error_text(disconnected))
          << disconnected;
    } else {
      // Nothing listens while sshd is down.
      const auto refused = connect();
      ASSERT_TRUE(refused.contains("err")) << refused;
      EXPECT_PRED2(same_system_text, refused["err"].get<std::string>(), refused_text());
    }
    EXPECT_EQ(run("echo between"), err("SSH session not initialized"));
    EXPECT_EQ(invoke("disconnect_ssh"), err("No SSH session was established"));

    server->start();
    EXPECT_EQ(connect(), ok("SSH Connected"));
    EXPECT_EQ(run("echo after"), ok("after\n"));
    EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  }
}

// The same commands through kelti-bridge, as scripts and the console reach them.
TEST_F(SshTest, ThroughTheDriver) {
  BridgeProcess bridge({{"XDG_CONFIG_HOME", config_folder.string()}});
  json args{{"ip", server->host()},
            {"port", server->port()},
            {"username", server->user()},
            {"password", server->password()}};
  bridge.call(1, "ssh_connect", args);
  EXPECT_EQ(bridge.answer(1),
            json({{"id", 1}, {"err", "Unknown host key " + server->fingerprint()}}));
  args["trust_host_key"] = server->fingerprint();
  bridge.call(2, "ssh_connect", args);
  EXPECT_EQ(bridge.answer(2), json({{"id", 2}, {"ok", "SSH Connected"}}));
  bridge.call(3, "execute_ssh_command", {{"command", "printf 'abc\\n'"}});
  EXPECT_EQ(bridge.answer(3), json({{"id", 3}, {"ok", "abc\n"}}));
  bridge.call(4, "disconnect_ssh", json::object());
  EXPECT_EQ(bridge.answer(4), json({{"id", 4}, {"ok", "SSH session disconnected"}}));
  EXPECT_EQ(bridge.finish(), 0);
}

#ifndef _WIN32
// A tool started while a session is open (nmcli for a scan) inherits the standard streams
// and nothing else: not the SSH connection, not the driver's own pipes.
TEST_F(SshTest, AToolStartedDuringASessionInheritsOnlyTheStandardStreams) {
  const auto tools = config_folder / "bin";
  fs::create_directories(tools);
  fs::create_symlink(KELTI_LIST_DESCRIPTORS_PATH, tools / "nmcli");
  BridgeProcess bridge({{"XDG_CONFIG_HOME", config_folder.string()}, {"PATH", tools.string()}});
  bridge.call(1, "ssh_connect",
              {{"ip", server->host()},
               {"port", server->port()},
               {"username", server->user()},
               {"password", server->password()},
               {"trust_host_key", server->fingerprint()}});
  ASSERT_EQ(bridge.answer(1), json({{"id", 1}, {"ok", "SSH Connected"}}));
  bridge.call(2, "get_wifi_networks", json::object());
  EXPECT_EQ(
      bridge.answer(2),
      json({{"id", 2}, {"err", "Wi-Fi scan failed: nmcli exited with status 1 (open: 0 1 2)"}}));
  EXPECT_EQ(bridge.finish(), 0);
}
#endif

}  // namespace
}  // namespace kelti::testing
