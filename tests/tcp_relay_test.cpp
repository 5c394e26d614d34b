// Both transports of the router's control port, end to end through kelti-bridge: the
// shell relay (nc on the far side of a real sshd) and the direct exchange, reaching the
// same stand-in router on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bridge_process.hpp"
#include "support/sshd_server.hpp"
#include "support/tcp_peer.hpp"
#include "support/test_platform.hpp"

namespace {

using kelti::testing::BridgeProcess;
using kelti::testing::LoopbackPeer;
using kelti::testing::PeerConnection;
using nlohmann::json;

// A private configuration folder for the SSH side (where a trusted host key is kept).
struct ConfigFolder {
  ConfigFolder() : path(kelti::testing::make_temporary_folder("kelti-relay-").string()) {}
  ~ConfigFolder() {
    std::error_code ignored;
    if (!path.empty())
      std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

TEST(RouterTransports, RelayAddsALineFeedAndTheDirectExchangeAddsNothing) {
  const std::string relayed = R"({"cmd1":{"com":"network@frame","op":"status"}})";
  const std::string direct = R"({"cmd":{"com":"ifname@wisp","op":"status"}})";
  const std::string reply = R"({"cmd":{"status":"up"}})";

  // The router takes whatever arrives until the client falls quiet (it has no framing to
  // go by), answers, then closes.
  LoopbackPeer::Options options;
  options.connections = 2;
  LoopbackPeer router(
      [&](PeerConnection& c) {
        c.read_request(1);
        c.send(reply);
        c.finish();
      },
      options);

  kelti::testing::SshdServer sshd;
  ConfigFolder config;
  ASSERT_FALSE(config.path.empty());
  BridgeProcess bridge({{"XDG_CONFIG_HOME", config.path}});

  bridge.call(1, "ssh_connect",
              {{"ip", sshd.host()},
               {"port", sshd.port()},
               {"username", sshd.user()},
               {"password", sshd.password()},
               {"trust_host_key", sshd.fingerprint()}});
  ASSERT_TRUE(bridge.answer(1).contains("ok")) << sshd.log();

  bridge.call(
      2, "execute_ssh_command",
      {{"command", "echo '" + relayed + "' | nc 127.0.0.1 " + std::to_string(router.port())}});
  EXPECT_EQ(bridge.answer(2), json({{"id", 2}, {"ok", reply}}));

  bridge.call(3, "socket_send_message",
              {{"ip", "127.0.0.1"}, {"port", router.port()}, {"message", direct}});
  EXPECT_EQ(bridge.answer(3), json({{"id", 3}, {"ok", reply}}));

  bridge.call(4, "disconnect_ssh", json::object());
  bridge.answer(4);
  EXPECT_EQ(bridge.finish(), 0);
  router.wait();

  ASSERT_EQ(router.served.size(), 2u);
  EXPECT_EQ(router.served[0].received, relayed + "\n");
  EXPECT_EQ(router.served[1].received, direct);
}

}  // namespace
