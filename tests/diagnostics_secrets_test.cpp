// Against a real sshd: a wrong password, the right one, a Wi-Fi join with its key and a
// support file. The log says why the wrong password failed, and neither the log's file nor
// the support file holds a password or the key. Both are left in the build folder, where
// tests/no_passwords_in_logs.sh looks for the fixed passwords again.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/diagnostic_log.hpp"
#include "support/ssh_fixture.hpp"

namespace kelti::testing {
namespace {

namespace fs = std::filesystem;

// Fixed passwords that no log may hold (listed in tests/no_passwords_in_logs.sh).
constexpr const char* kWrongPassword = "pa55-word";
constexpr const char* kWifiKey = "yard-pass-1";

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(SshTest, TheLogAndTheSupportFileSayWhyButHoldNoSecret) {
  const fs::path folder = fs::current_path() / "diagnostics-secrets";
  fs::remove_all(folder);
  diagnostics::log().write_to(folder);

  const auto refused = connect({{"password", kWrongPassword}});
  ASSERT_TRUE(refused.contains("err")) << refused;
  EXPECT_EQ(connect(), ok("SSH Connected"));
  // The rover's Wi-Fi join, as the page sends it: the key inside a remote command.
  run(std::string("nmcli device wifi connect Home password '") + kWifiKey +
      "' >/dev/null 2>&1; true");
  const auto composed = invoke("compose_support_file");
  ASSERT_TRUE(composed.contains("ok")) << composed;
  const fs::path support = folder / "kelti-tool-support-test.txt";
  std::ofstream(support, std::ios::binary) << composed["ok"].get<std::string>();

  const std::string log = read_text(folder / "kelti-tool.log");
  const std::string support_text = read_text(support);
  const std::string where = "127.0.0.1:" + std::to_string(server->port());
  // The wrong password is told apart: the address, the account and the server's refusal.
  EXPECT_NE(log.find("error ssh: Connecting to " + where + " as " + server->user() +
                     " failed: [Session(-18)]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("info ssh: Connected to " + where), std::string::npos) << log;
  for (const std::string& secret :
       {server->password(), std::string(kWrongPassword), std::string(kWifiKey)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
    EXPECT_EQ(support_text.find(secret), std::string::npos) << "the support file holds a secret";
  }
  for (const char* section :
       {"Program: ", "System: ", "== Last connection check ==", "== Laptop's last Wi-Fi scan ==",
        "== Trusted host keys ==", "== Log (oldest first) =="}) {
    EXPECT_NE(support_text.find(section), std::string::npos) << section;
  }
  // The key trusted on the way is listed for the address used.
  EXPECT_NE(support_text.find(where + ": ssh-ed25519 SHA256:"), std::string::npos) << support_text;
}

}  // namespace
}  // namespace kelti::testing
