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
  bridge.call(2, "ssh_connect", {{"ip", "127.0.0.1"}, {"port", "22"}, {"username", "u"}, {"password", "p"}});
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

}  // namespace
