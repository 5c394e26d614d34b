// socket_send_message against real servers on loopback.
#include "commands/tcp_exchange.hpp"

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/spawn.hpp"
#endif

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "support/bridge_process.hpp"
#include "support/system_text.hpp"
#include "support/tcp_peer.hpp"

namespace {

using kelti::exchange_message;
using kelti::ExchangeLimits;
using kelti::testing::LoopbackPeer;
using kelti::testing::PeerAddress;
using kelti::testing::PeerConnection;
using kelti::testing::refused_text;
using kelti::testing::same_system_text;
using namespace std::chrono_literals;

const std::string read_failed = "Failed to read data from server";
// The receive limit these rows set, named by the text.
const std::string no_reply = "Failed to read data from server: no reply within 300 ms";
const std::string replacement = "\xEF\xBF\xBD";

struct Exchange {
  bool ok;
  std::string value;   // the reply, or the rejection text
  std::string output;  // what the call wrote to standard output
};

Exchange run_exchange(const std::string& ip, std::uint16_t port, const std::string& message,
                      const ExchangeLimits& limits = {}) {
  ::testing::internal::CaptureStdout();
  auto outcome = exchange_message(ip, port, message, limits);
  std::string output = ::testing::internal::GetCapturedStdout();
  return {outcome.ok(), outcome.value().get<std::string>(), output};
}

std::string connected_line() {
  return "Socket connected\n";
}
// The log shows a reply up to 8 KiB; of a longer one (ASCII here), the first 8 KiB and how
// much was left out.
std::string received_line(const std::string& reply) {
  constexpr std::size_t shown = 8192;
  if (reply.size() <= shown)
    return "Received data: " + reply + "\n";
  return "Received data: " + reply.substr(0, shown) + "... (" +
         std::to_string(reply.size() - shown) + " more bytes not shown)\n";
}

// A reply of 5000 bytes whose two-byte character straddles the first 1024-byte read.
std::string long_reply() {
  std::string reply(1023, 'a');
  reply += "\xC3\xA9";  // é
  while (reply.size() < 5000)
    reply += static_cast<char>('0' + reply.size() % 10);
  return reply;
}

struct ServedCase {
  std::string name;
  std::string message;
  LoopbackPeer::Script serve;
  ExchangeLimits limits;
  bool ok;
  std::string value;
};

std::ostream& operator<<(std::ostream& out, const ServedCase& served) {
  return out << served.name;
}

// Reads the whole request, then plays `after`.
LoopbackPeer::Script answering(std::size_t request_size,
                               std::function<void(PeerConnection&)> after) {
  return [request_size, after](PeerConnection& connection) {
    connection.read_request(request_size);
    after(connection);
  };
}

ExchangeLimits receive_limit(std::chrono::milliseconds limit) {
  ExchangeLimits limits;
  limits.receive = limit;
  return limits;
}

// Each read waits at most a second, the whole exchange `whole`.
ExchangeLimits whole_limit(std::chrono::seconds whole) {
  ExchangeLimits limits;
  limits.receive = 1s;
  limits.whole = whole;
  return limits;
}

const std::string request = R"({"cmd":{"com":"ifname@wisp","op":"status"}})";

std::vector<ServedCase> served_cases() {
  return {
      {"ReplyInPiecesSlowerInTotalThanTheReceiveLimit", request,
       answering(request.size(),
                 [](PeerConnection& c) {
                   c.send(R"({"cmd":)");
                   c.pause(400ms);
                   c.send(R"({"status")");
                   c.pause(400ms);
                   c.send(R"(:"up"}})");
                   c.pause(400ms);
                   c.finish();
                 }),
       receive_limit(1s), true, R"({"cmd":{"status":"up"}})"},
      {"FiveThousandByteReply",
       request,
       answering(request.size(),
                 [](PeerConnection& c) {
                   c.send(long_reply());
                   c.finish();
                 }),
       {},
       true,
       long_reply()},
      {"EmptyReply",
       request,
       answering(request.size(), [](PeerConnection& c) { c.finish(); }),
       {},
       true,
       ""},
      {"InvalidByteBecomesReplacementCharacter",
       request,
       answering(request.size(),
                 [](PeerConnection& c) {
                   c.send("ok\xFF!");
                   c.finish();
                 }),
       {},
       true,
       "ok" + replacement + "!"},
      {"EmptyMessageSendsNothingAndStillReads",
       "",
       answering(0,
                 [](PeerConnection& c) {
                   c.send("pong");
                   c.finish();
                 }),
       {},
       true,
       "pong"},
      {"TwentyCharacterMessageGoesOutAsIs",
       "0123456789abcdefghij",
       answering(20,
                 [](PeerConnection& c) {
                   c.send("ok");
                   c.finish();
                 }),
       {},
       true,
       "ok"},
      {"NonAsciiMessageGoesOutAsUtf8",
       "G\xC3\xA4ste \xE2\x9C\x93",
       answering(10,
                 [](PeerConnection& c) {
                   c.send("ok");
                   c.finish();
                 }),
       {},
       true,
       "ok"},
      {"ResetInTheMiddleOfTheReply",
       request,
       answering(request.size(),
                 [](PeerConnection& c) {
                   c.send(R"({"cmd":{"sta)");
                   c.pause(100ms);
                   c.reset();
                 }),
       {},
       false,
       read_failed},
      {"PeerThatDripsIsCutAtTheWholeExchangeBound", request,
       answering(request.size(), [](PeerConnection& c) { c.drip_until_client_closes(300ms); }),
       whole_limit(2s), false,
       "Failed to read data from server: no complete reply within 2 seconds"},
      {"ReplyOfExactlySixteenMiB",
       request,
       answering(request.size(),
                 [](PeerConnection& c) {
                   c.send(std::string(kelti::kReplyLimit, 'r'));
                   c.finish();
                 }),
       {},
       true,
       std::string(kelti::kReplyLimit, 'r')},
      {"ReplyLargerThanSixteenMiB",
       request,
       answering(request.size(),
                 [](PeerConnection& c) {
                   c.send(std::string(kelti::kReplyLimit + 1, 'r'));
                   c.finish();
                 }),
       {},
       false,
       "Reply from server exceeded 16 MiB"},
      {"PeerThatNeverReplies", request,
       answering(request.size(), [](PeerConnection& c) { c.hold_until_client_closes(); }),
       receive_limit(300ms), false, no_reply},
      {"PeerThatFallsSilentMidReply", request,
       answering(request.size(),
                 [](PeerConnection& c) {
                   c.send(R"({"cmd":)");
                   c.hold_until_client_closes();
                 }),
       receive_limit(300ms), false, no_reply},
  };
}

class ServedExchange : public ::testing::TestWithParam<ServedCase> {};

TEST_P(ServedExchange, AnswersSendsExactlyTheMessageWritesItsLinesAndCloses) {
  const ServedCase& served = GetParam();
  LoopbackPeer peer(served.serve);
  auto exchange = run_exchange("127.0.0.1", peer.port(), served.message, served.limits);
  peer.wait();

  EXPECT_EQ(exchange.ok, served.ok);
  EXPECT_EQ(exchange.value, served.value);
  EXPECT_EQ(peer.received, served.message) << "the bytes on the wire";
  EXPECT_EQ(exchange.output,
            connected_line() + (served.ok ? received_line(served.value) : std::string()));
  if (served.name != "ResetInTheMiddleOfTheReply") {
    EXPECT_TRUE(peer.client_closed) << "the client must close its connection";
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, ServedExchange, ::testing::ValuesIn(served_cases()),
                         [](const auto& info) { return info.param.name; });

struct Address {
  std::string name;
  std::string ip;
  PeerAddress listen_on;
};

// The first address that the system's resolver gives for "localhost".
PeerAddress first_localhost_address() {
  kelti::testing::start_sockets();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", "1", &hints, &found) != 0)
    return PeerAddress::IPv4Loopback;
  PeerAddress address =
      found->ai_family == AF_INET6 ? PeerAddress::IPv6Loopback : PeerAddress::IPv4Loopback;
  ::freeaddrinfo(found);
  return address;
}

TEST(SocketSendMessage, ReachesIPv6LiteralsAndHostNames) {
  for (const auto& address : std::vector<Address>{
           {"IPv6 literal", "::1", PeerAddress::IPv6Loopback},
           {"host name", "localhost", first_localhost_address()},
       }) {
    SCOPED_TRACE(address.name);
    LoopbackPeer::Options options;
    options.address = address.listen_on;
    LoopbackPeer peer(answering(4,
                                [](PeerConnection& c) {
                                  c.send("pong");
                                  c.finish();
                                }),
                      options);
    auto exchange = run_exchange(address.ip, peer.port(), "ping");
    peer.wait();
    EXPECT_TRUE(exchange.ok) << exchange.value;
    EXPECT_EQ(exchange.value, "pong");
    EXPECT_EQ(peer.received, "ping");
  }
}

TEST(SocketSendMessage, FailsWithoutConnectionWhenNothingCanBeReached) {
  // A label longer than 63 characters is refused by the resolver itself: no query leaves
  // the machine.
  const std::string unresolvable = std::string(64, 'a') + ".test";
  const auto unused_port = kelti::testing::unused_port();
  struct Case {
    std::string name;
    std::string ip;
    std::uint16_t port;
    std::string text;
  } cases[] = {
      {"nothing listening", "127.0.0.1", kelti::testing::unused_port(),
       "Failed to connect to server: " + refused_text()},
      {"unresolvable name", unresolvable, 22220, "Failed to resolve server address"},
      {"empty address", "", 22220, "Failed to resolve server address"},
      // Some systems' parsers read the port in the text and would connect there.
      {"address with a port of its own", "127.0.0.1:" + std::to_string(unused_port), 22220,
       "Failed to resolve server address"},
      // The resolver would stop at the NUL and connect to what came before it.
      {"address with a NUL", std::string("127.0.0.1\0evil.example", 22),
       kelti::testing::unused_port(), "Failed to resolve server address"},
  };
  for (const auto& failing : cases) {
    SCOPED_TRACE(failing.name);
    auto exchange = run_exchange(failing.ip, failing.port, request);
    EXPECT_FALSE(exchange.ok);
    EXPECT_PRED2(same_system_text, exchange.value, failing.text);
    EXPECT_EQ(exchange.output, "") << "no line before a connection exists";
  }
}

TEST(SocketSendMessage, GivesUpConnectingAfterFiveSeconds) {
  kelti::testing::IdleListener listener(kelti::testing::IdleListener::Backlog::Full);
  ASSERT_TRUE(listener.full()) << "could not fill the accept queue";
  auto started = std::chrono::steady_clock::now();
  auto exchange = run_exchange("127.0.0.1", listener.port(), request);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(exchange.ok);
  EXPECT_EQ(exchange.value, "Failed to connect to server: connection timed out");
  EXPECT_EQ(exchange.output, "");
  // Loose bounds: it must not give up early, and must give up.
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 20s);
}

TEST(SocketSendMessage, ReportsASendThatFailsAndKeepsRunning) {
  // The peer takes nothing and resets: a message far larger than both sides' buffers
  // cannot have left before the reset, so the send itself fails (and a SIGPIPE would end
  // this test program).
  LoopbackPeer::Options options;
  options.receive_buffer = 4096;
  LoopbackPeer peer(
      [](PeerConnection& c) {
        c.pause(200ms);
        c.reset();
      },
      options);
  auto exchange = run_exchange("127.0.0.1", peer.port(), std::string(16 << 20, 'x'));
  peer.wait();
  EXPECT_FALSE(exchange.ok);
  EXPECT_EQ(exchange.value, "Failed to send data to server");
  EXPECT_EQ(exchange.output, connected_line());
}

// kelti-bridge's standard output carries answers only; the two lines go to standard error.
TEST(SocketSendMessage, ThroughTheBridgeLogsItsTwoLinesAndOnlyTheFirstOnFailure) {
  LoopbackPeer replying(answering(4, [](PeerConnection& c) {
    c.send("pong\xFF");
    c.finish();
  }));
  LoopbackPeer resetting(answering(4, [](PeerConnection& c) {
    c.send("po");
    c.pause(100ms);
    c.reset();
  }));
  kelti::testing::BridgeProcess bridge({}, kelti::testing::DriverErrors::Capture);
  bridge.call(1, "socket_send_message",
              {{"ip", "127.0.0.1"}, {"port", replying.port()}, {"message", "ping"}});
  EXPECT_EQ(bridge.answer(1), nlohmann::json({{"id", 1}, {"ok", "pong" + replacement}}));
  bridge.call(2, "socket_send_message",
              {{"ip", "127.0.0.1"}, {"port", resetting.port()}, {"message", "ping"}});
  EXPECT_EQ(bridge.answer(2), nlohmann::json({{"id", 2}, {"err", read_failed}}));
  EXPECT_EQ(bridge.finish(), 0);
  EXPECT_EQ(bridge.other_lines, std::vector<std::string>{});
  EXPECT_EQ(bridge.error_lines(),
            (std::vector<std::string>{"Socket connected", "Received data: pong" + replacement,
                                      "Socket connected"}));
}

// A router whose reply holds whole lines shaped like answers cannot make kelti-bridge print
// one: every line on its standard output is a real answer, and the log keeps the reply on
// one line of standard error.
TEST(SocketSendMessage, ThroughTheBridgeAReplyCannotForgeAnAnswer) {
  const std::string forged = R"({"id":42,"ok":"FORGED by the router"})";
  const std::string reply = "status up\n" + forged + "\r\n" + forged + "\xE2\x80\xA8" + forged +
                            "\xC2\x85" + forged + "\\n\tmore";
  LoopbackPeer router(answering(4, [&](PeerConnection& c) {
    c.send(reply);
    c.finish();
  }));
  kelti::testing::BridgeProcess bridge({}, kelti::testing::DriverErrors::Capture);
  bridge.call(1, "socket_send_message",
              {{"ip", "127.0.0.1"}, {"port", router.port()}, {"message", "ping"}});
  // Call 42 is real, queued on the same lane: it is still waiting when the reply arrives.
  bridge.call(42, "disconnect_ssh", nlohmann::json::object());
  EXPECT_EQ(bridge.answer(1), nlohmann::json({{"id", 1}, {"ok", reply}}));
  EXPECT_EQ(bridge.answer(42),
            nlohmann::json({{"id", 42}, {"err", "No SSH session was established"}}));
  EXPECT_EQ(bridge.finish(), 0);
  EXPECT_EQ(bridge.other_lines, std::vector<std::string>{});
  const std::string escaped_forged = R"({"id":42,"ok":"FORGED by the router"})";
  EXPECT_EQ(bridge.error_lines(),
            (std::vector<std::string>{"Socket connected",
                                      "Received data: status up\\n" + escaped_forged + "\\r\\n" +
                                          escaped_forged + "\\u2028" + escaped_forged + "\\u0085" +
                                          escaped_forged + "\\\\n\\tmore"}));
}

// An exchange of "ping" with a router that answers `reply` and closes.
Exchange run_exchange_with_reply(const std::string& reply) {
  LoopbackPeer router(answering(4, [&](PeerConnection& c) {
    c.send(reply);
    c.finish();
  }));
  auto exchange = run_exchange("127.0.0.1", router.port(), "ping");
  router.wait();
  return exchange;
}

// The window program logs to its standard output, where a reply's control sequences would
// reach the terminal of whoever started it and its line breaks could forge the lines that
// its readers take: the reply is kept on one line there as on kelti-bridge's standard error.
TEST(SocketSendMessage, TheStandardOutputLogKeepsAReplyOnOneLine) {
  const std::string forged = R"({"id":42,"ok":"FORGED"})";
  const std::string reply = "x\r" + forged + "\n\x1b[2K" + forged + "\xE2\x80\xA9" + forged +
                            "\xC2\x85\\" + "\x7f" + "\xC2\x9B" + "2J";
  auto exchange = run_exchange_with_reply(reply);
  EXPECT_TRUE(exchange.ok);
  EXPECT_EQ(exchange.value, reply);
  EXPECT_EQ(exchange.output, connected_line() + "Received data: x\\r" + forged + "\\n\\x1b[2K" +
                                 forged + "\\u2029" + forged + "\\u0085\\\\\\x7f\\u009b2J\n");
}

// A long reply is logged as its first 8 KiB, cut between characters, and how much was left
// out; the answer keeps it whole.
TEST(SocketSendMessage, ALongReplyIsLoggedAsItsHeadAndTheSizeOfTheRest) {
  std::string reply(8191, 'a');
  reply += "\xC3\xA9";  // é, across the limit
  reply += std::string(1 << 20, 'b');
  auto exchange = run_exchange_with_reply(reply);
  EXPECT_TRUE(exchange.ok);
  EXPECT_EQ(exchange.value, reply);
  EXPECT_EQ(exchange.output, connected_line() + "Received data: " + std::string(8191, 'a') +
                                 "... (" + std::to_string((1 << 20) + 2) +
                                 " more bytes not shown)\n");
}

TEST(SocketSendMessage, ADrippingPeerDoesNotHoldTheCallsQueuedBehindIt) {
  LoopbackPeer dripping(
      answering(request.size(), [](PeerConnection& c) { c.drip_until_client_closes(300ms); }));
  const auto table = kelti::make_command_table({.exchange = whole_limit(2s)});
  std::promise<kelti::bridge::Outcome> exchanged;
  std::promise<kelti::bridge::Outcome> connected;
  {
    kelti::bridge::Dispatcher dispatcher(table);
    ::testing::internal::CaptureStdout();
    dispatcher.dispatch(
        "socket_send_message",
        {{"ip", "127.0.0.1"}, {"port", dripping.port()}, {"message", request}},
        [&](kelti::bridge::Outcome answer) { exchanged.set_value(std::move(answer)); });
    // Queued on the same serial lane, behind the exchange.
    dispatcher.dispatch(
        "ssh_connect",
        {{"ip", "127.0.0.1"},
         {"port", kelti::testing::unused_port()},
         {"username", "u"},
         {"password", "p"}},
        [&](kelti::bridge::Outcome answer) { connected.set_value(std::move(answer)); });
    auto connect_answer = connected.get_future();
    ASSERT_EQ(connect_answer.wait_for(30s), std::future_status::ready)
        << "the queued ssh_connect was never answered";
    dispatcher.wait_until_idle();
    ::testing::internal::GetCapturedStdout();
    EXPECT_PRED2(same_system_text, connect_answer.get().value().get<std::string>(), refused_text());
  }
  auto exchange_answer = exchanged.get_future().get();
  EXPECT_FALSE(exchange_answer.ok());
  EXPECT_EQ(exchange_answer.value(),
            "Failed to read data from server: no complete reply within 2 seconds");
  dripping.wait();
  EXPECT_TRUE(dripping.client_closed);
}

#ifdef __linux__
// A program started with its standard error closed (as some launchers start one) holds
// /dev/null there rather than the first thing it opens next, which each log line would
// otherwise reach: here the exchange's own descriptors, while it waits for the router.
TEST(SocketSendMessage, ThroughABridgeStartedWithoutStandardErrorNoLogLineReachesWhatItOpens) {
  std::promise<void> asked;
  std::promise<void> let_go;
  auto released = let_go.get_future().share();
  LoopbackPeer router([&](PeerConnection& c) {
    c.read_request(4);
    asked.set_value();
    // Bounded only so that a failed assertion, which leaves the test early, is not held here.
    released.wait_for(2min);
    c.send("pong");
    c.finish();
  });
  int input[2];
  int output[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  const pid_t bridge = kelti::testing::spawn_child(KELTI_BRIDGE_PATH, {},
                                                   {kelti::testing::ChildStream::of(input[0]),
                                                    kelti::testing::ChildStream::of(output[1]),
                                                    kelti::testing::ChildStream::closed(),
                                                    {}});
  close(input[0]);
  close(output[1]);
  const std::string call =
      R"({"id":1,"cmd":"socket_send_message","args":{"ip":"127.0.0.1","port":)" +
      std::to_string(router.port()) + R"(,"message":"ping"}})" + "\n";
  ASSERT_EQ(write(input[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
  asked.get_future().wait();

  char target[256] = {};
  const std::string descriptor = "/proc/" + std::to_string(bridge) + "/fd/2";
  const ssize_t length = readlink(descriptor.c_str(), target, sizeof target - 1);
  let_go.set_value();
  std::string answer;
  char byte = 0;
  while (answer.find('\n') == std::string::npos && read(output[0], &byte, 1) == 1)
    answer += byte;
  close(input[1]);
  int status = 0;
  ASSERT_EQ(waitpid(bridge, &status, 0), bridge);
  close(output[0]);

  EXPECT_EQ(std::string(target, length > 0 ? length : 0), "/dev/null");
  EXPECT_EQ(answer, R"({"id":1,"ok":"pong"})"
                    "\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  router.wait();
  EXPECT_EQ(router.received, "ping");
}
#endif

}  // namespace
