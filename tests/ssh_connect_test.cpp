// ssh_connect and disconnect_ssh against a real sshd: the session's life, passwords, and
// peers that refuse, never answer, or never speak SSH.
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "support/ssh_fixture.hpp"
#include "support/system_text.hpp"
#include "support/tcp_peer.hpp"

namespace kelti::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNulText =
    "[Session(-34)] provided data contained a nul byte and could not be used as as string";

#ifndef _WIN32
// Client sockets of this machine to `port` that are still open (established, or closed
// by the peer but not by us).
int open_connections_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    unsigned remote_port = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
    if (remote_port == port && (state == "01" || state == "08"))
      ++count;
  }
  return count;
}
#endif

TEST_F(SshTest, ConnectsOnceAndDisconnectsOnce) {
  EXPECT_EQ(invoke("disconnect_ssh"), err("No SSH session was established"));
  EXPECT_EQ(connect(), ok("SSH Connected"));
  // While connected the arguments are not looked at: not the address, not the password.
  EXPECT_EQ(connect({{"ip", "127.0.0.2"}, {"port", 1}, {"password", "wrong"}}),
            ok("Already connected to SSH"));
  EXPECT_EQ(run("echo hi"), ok("hi\n"));

  EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  EXPECT_TRUE(server->wait_for_log(":11: Closed by user")) << server->log();
#ifndef _WIN32
  // The connect's own channel went with the session, so its socket is closed too.
  EXPECT_EQ(open_connections_to(server->port()), 0);
#endif
  EXPECT_EQ(invoke("disconnect_ssh"), err("No SSH session was established"));
  EXPECT_EQ(run("echo hi"), err("SSH session not initialized"));
}

// The library keeps calling a session authenticated after its connection has gone; a
// connect then finds it gone and connects anew, where a live one is left as it is. The
// connection runs through a forwarder on loopback whose connections are cut, as a rover's
// reboot or a laptop leaving the Wi-Fi cuts them.
TEST_F(SshTest, AConnectAfterTheConnectionWasCutConnectsAnew) {
  for (auto how : {LoopbackForwarder::Cut::Close, LoopbackForwarder::Cut::Reset}) {
    SCOPED_TRACE(how == LoopbackForwarder::Cut::Close ? "closed" : "reset");
    LoopbackForwarder network(server->port());
    const json through_network = {{"ip", "127.0.0.1"}, {"port", network.port()}};
    ASSERT_EQ(connect(through_network), ok("SSH Connected"));
    EXPECT_EQ(run("echo before"), ok("before\n"));
    EXPECT_EQ(connect(through_network), ok("Already connected to SSH"));
    EXPECT_EQ(network.relayed(), 1) << "a live session was replaced";

    network.cut(how);
    EXPECT_EQ(connect(through_network), ok("SSH Connected"));
    EXPECT_EQ(network.relayed(), 2);
    EXPECT_EQ(run("echo after"), ok("after\n"));
    EXPECT_EQ(connect(through_network), ok("Already connected to SSH"));
    EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  }
}

TEST_F(SshTest, WrongPasswordIsRefusedThenTheRightOneConnects) {
  EXPECT_EQ(connect({{"password", "not-" + server->password()}}),
            err("[Session(-18)] Authentication failed (username/password)"));
  EXPECT_EQ(run("true"), err("SSH session not initialized"));
  EXPECT_EQ(connect(), ok("SSH Connected"));
  EXPECT_EQ(run("whoami"), ok(server->user() + "\n"));
}

TEST_F(SshTest, NulInUserNameOrPasswordIsRefusedBeforeAnythingIsSent) {
  for (const char* field : {"username", "password"}) {
    SCOPED_TRACE(field);
    std::string value = std::string(field) == "username" ? server->user() : server->password();
    value.insert(2, 1, '\0');
    EXPECT_EQ(connect({{field, value}}), err(kNulText));
  }
  EXPECT_EQ(authentication_attempts(2), 0) << server->log();
  EXPECT_EQ(run("true"), err("SSH session not initialized"));
}

TEST_F(SshTest, AddressesThatCannotBeUsed) {
  // Bound but not listening: nothing answers on that port, and nobody else can take it.
  SocketHandle unused = open_tcp_socket(AF_INET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address);
  SocketLength length = sizeof address;
  getsockname(unused, reinterpret_cast<sockaddr*>(&address), &length);
  const int refusing_port = ntohs(address.sin_port);

  const struct {
    json changes;
    std::string expected;
  } cases[] = {
      {{{"port", refusing_port}}, refused_text()},
      // The address already carries a port.
      {{{"ip", "127.0.0.1:22"}}, "Invalid IP address or port format"},
      {{{"ip", "[::1]:22"}}, "Invalid IP address or port format"},
      {{{"ip", ""}}, "Invalid IP address or port format"},
      {{{"ip", "::1::1"}}, "Invalid IP address or port format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    auto answer = connect(c.changes);
    ASSERT_TRUE(answer.contains("err")) << answer;
    EXPECT_PRED2(same_system_text, answer["err"].get<std::string>(), c.expected);
  }
  close_socket(unused);
  EXPECT_EQ(run("true"), err("SSH session not initialized"));
}

TEST_F(SshTest, AddressThatDoesNotAnswerTimesOutAfterFiveSeconds) {
  IdleListener full(IdleListener::Backlog::Full);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connect({{"port", full.port()}}), err("connection timed out"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(run("true"), err("SSH session not initialized"));
}

// The one case that waits out the real 30 s bound, as the program has it.
TEST_F(SshTest, PeerThatNeverSpeaksSshIsGivenUpWithinAboutThirtySeconds) {
  IdleListener silent(IdleListener::Backlog::Open);
  auto started = std::chrono::steady_clock::now();
  auto answer = connect({{"port", silent.port()}});
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_TRUE(
      std::regex_match(answer["err"].get<std::string>(), std::regex(R"(\[Session\(-\d+\)\] .+)")))
      << answer;
  EXPECT_GT(waited, 20s);
  EXPECT_LT(waited, 60s);
  EXPECT_EQ(run("true"), err("SSH session not initialized"));
}

}  // namespace
}  // namespace kelti::testing
