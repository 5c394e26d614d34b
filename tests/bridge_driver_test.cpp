// kelti-bridge, the headless driver, as scripts and integration tests use it.
#include <gtest/gtest.h>

#include "support/bridge_process.hpp"

namespace {

using kelti::testing::BridgeProcess;
using nlohmann::json;

TEST(BridgeDriver, AnswersCallsAndRejectsLinesThatAreNotCalls) {
  BridgeProcess bridge;
  bridge.send_line("this is not json");
  bridge.send_line(R"({"cmd":"disconnect_ssh"})");
  bridge.send_line(R"({"id":"7","cmd":"disconnect_ssh"})");
  bridge.call(1, "ssh_Connect", json::object());
  bridge.call(2, "ssh_connect",
              {{"ip", "127.0.0.1"}, {"port", "22"}, {"username", "u"}, {"password", "p"}});
  for (int i = 0; i < 3; ++i) {
    auto line = bridge.read_line(std::chrono::seconds(20));
    ASSERT_TRUE(line.has_value());
    auto answer = json::parse(*line);
    EXPECT_TRUE(answer["id"].is_null()) << *line;
    EXPECT_TRUE(answer["err"].is_string()) << *line;
  }
  EXPECT_EQ(bridge.answer(1), json({{"id", 1}, {"err", "command ssh_Connect not found"}}));
  EXPECT_EQ(bridge.answer(2)["err"],
            "invalid args `port` for command `ssh_connect`: invalid type: string \"22\", "
            "expected u16");
  EXPECT_EQ(bridge.finish(), 0);
}

TEST(BridgeDriver, WaitsForPendingAnswersAtEndOfInputAndAnswersInCompletionOrder) {
  BridgeProcess bridge;
  bridge.call(1, "test_long_run", json::object());
  bridge.call(2, "get_wifi_networks", {{"extra", true}});
  bridge.call(3, "disconnect_ssh", nullptr);
  // Standard input closes at once; the driver must still deliver every answer.
  bridge.close_input();
  auto third = bridge.answer(3, std::chrono::seconds(20));
  EXPECT_TRUE(third.contains("ok") || third.contains("err"));
  auto first = bridge.answer(1, std::chrono::seconds(40));
  EXPECT_EQ(first, json({{"id", 1}, {"ok", "Done"}}));
  EXPECT_EQ(bridge.finish(), 0);
}

// Lines the reader refuses are answered for their call wherever the id stands, and the
// driver goes on taking calls.
TEST(BridgeDriver, RefusedLinesAreAnsweredForTheirCall) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string large = std::string((1 << 20) + 1, ' ');
  std::string many = R"({"id":7,"cmd":"get_wifi_networks","args":[0)";
  for (int i = 0; i < 10000; ++i)
    many += ",0";
  many += "]}";
  const struct {
    int id;
    std::string line;
    std::string refusal;
  } cases[] = {
      {1, R"({"id":1,"cmd":"disconnect_ssh","args":{"p":"\ud800"}})",
       "a call message holding a lone surrogate (\\ud800 to \\udfff without its pair) is "
       "refused: it is not Unicode text"},
      {2, R"({"args":{"p":"x\udfff"},"cmd":"disconnect_ssh","id":2})",
       "a call message holding a lone surrogate (\\ud800 to \\udfff without its pair) is "
       "refused: it is not Unicode text"},
      {3, R"({"cmd":"disconnect_ssh","args":)" + deep + R"(,"id":3})",
       "a call message nested deeper than 64 levels is refused"},
      {4, R"({"id":4,"cmd":"disconnect_ssh","args":{}})" + large,
       "a call message larger than 1 MiB is refused"},
      {7, many, "a call message of more than 10000 values is refused"},
      {5, R"({"id":5,"args":{}})",
       "a call is an object with a numeric \"id\" and a string \"cmd\""},
  };
  BridgeProcess bridge;
  for (const auto& c : cases)
    bridge.send_line(c.line);
  bridge.call(6, "ssh_Connect", json::object());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(bridge.answer(c.id), json({{"id", c.id}, {"err", c.refusal}}));
  }
  EXPECT_EQ(bridge.answer(6), json({{"id", 6}, {"err", "command ssh_Connect not found"}}));
  EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
