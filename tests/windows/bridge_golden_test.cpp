// One table of calls, answered by kelti-bridge built for Linux and kelti-bridge.exe built
// for Windows (under Wine), against the same sshd and the same loopback peers. The answers
// must be the same, apart from the system's own words for a socket error in
// "... (os error N)", which are each system's own.
//
// Run by tests/windows/run-wine-tests with KELTI_WINDOWS_BRIDGE (the .exe) and WINE set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/sshd_server.hpp"
#include "support/tcp_peer.hpp"
#include "support/test_platform.hpp"

namespace kelti::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A bridge process of either build, fed one call at a time.
class Bridge {
 public:
  Bridge(const std::string& program, const std::vector<std::string>& arguments,
         const std::map<std::string, std::string>& environment)
      : child_(program, arguments, environment) {}

  json call(int id, const std::string& command, const json& args) {
    child_.write(json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n");
    for (;;) {
      auto line = child_.read_line(90s);
      if (!line)
        return json{{"id", id}, {"missing", true}};
      auto answer = json::parse(*line, nullptr, false);
      // The exchange's own two lines are written on the same stream; they are compared too.
      if (answer.is_object() && answer.contains("id") && answer["id"] == id)
        return json{{"answer", answer}, {"lines", std::exchange(lines_, {})}};
      lines_.push_back(*line);
    }
  }

  int finish() { return child_.wait(); }

 private:
  ChildProcess child_;
  std::vector<std::string> lines_;
};

// The system's own words for a socket error, "<words> (os error N)" at the end of a text
// or after its last ": ", made the same. (No std::regex: answers are up to a megabyte.)
std::string without_system_words(const std::string& text) {
  const std::string mark = "(os error ";
  const auto code = text.rfind(mark);
  if (code == std::string::npos || text.back() != ')')
    return text;
  const std::string digits = text.substr(code + mark.size(), text.size() - 1 - code - mark.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return text;
  const auto colon = text.rfind(": ", code);
  const auto words = colon == std::string::npos ? 0 : colon + 2;
  return text.substr(0, words) + "<system error>";
}

json normalised(json value) {
  if (value.is_string())
    return without_system_words(value.get<std::string>());
  if (value.is_structured()) {
    for (auto& member : value)
      member = normalised(member);
  }
  return value;
}

struct Call {
  std::string name;
  std::string command;
  json args;
};

TEST(BridgeGolden, LinuxAndWindowsBuildsAnswerTheSameTable) {
  const char* windows_bridge = std::getenv("KELTI_WINDOWS_BRIDGE");
  const char* wine = std::getenv("WINE");
  ASSERT_TRUE(windows_bridge != nullptr && wine != nullptr)
      << "set KELTI_WINDOWS_BRIDGE and WINE (tests/windows/run-wine-tests does)";

  SshdServer server;
  // Two of everything: each bridge makes its own connection to each peer.
  LoopbackPeer::Options twice;
  twice.connections = 2;
  LoopbackPeer router(
      [](PeerConnection& connection) {
        connection.read_request(4);
        connection.send("{\"result\":\"ok\",\"text\":\"caf\xC3\xA9\xFF\"}");
        connection.finish();
      },
      twice);
  const auto nothing_listens = unused_port();

  const json account{{"ip", server.host()},
                     {"port", server.port()},
                     {"username", server.user()},
                     {"password", server.password()}};
  auto with = [&account](json changes) {
    json args = account;
    args.update(changes);
    return args;
  };
  const std::vector<Call> calls = {
      {"unknown command", "ssh_Connect", json::object()},
      {"argument of the wrong type", "ssh_connect", with({{"port", "22"}})},
      {"port out of range",
       "socket_send_message",
       {{"ip", "127.0.0.1"}, {"port", 65536}, {"message", "x"}}},
      {"missing argument", "execute_ssh_command", json::object()},
      {"no session yet", "execute_ssh_command", {{"command", "true"}}},
      {"no session to end", "disconnect_ssh", json::object()},
      {"nothing listens", "ssh_connect", with({{"port", nothing_listens}})},
      {"address with a port", "ssh_connect", with({{"ip", "127.0.0.1:22"}})},
      {"unknown host key", "ssh_connect", account},
      {"wrong password", "ssh_connect",
       with({{"password", "not-it"}, {"trust_host_key", server.fingerprint()}})},
      {"trusted key", "ssh_connect", with({{"trust_host_key", server.fingerprint()}})},
      {"already connected", "ssh_connect", account},
      {"output exactly",
       "execute_ssh_command",
       {{"command", "printf 'a\\tb\\r\\n\\303\\251'; echo err >&2; exit 3"}}},
      {"a megabyte",
       "execute_ssh_command",
       {{"command", "head -c 1048576 /dev/zero | tr '\\0' k"}}},
      {"output that is not UTF-8", "execute_ssh_command", {{"command", "printf '\\377'"}}},
      {"NUL in a command", "execute_ssh_command", {{"command", std::string("true\0x", 6)}}},
      {"disconnect", "disconnect_ssh", json::object()},
      {"after disconnect", "execute_ssh_command", {{"command", "true"}}},
      {"router reply",
       "socket_send_message",
       {{"ip", "127.0.0.1"}, {"port", router.port()}, {"message", "ping"}}},
      {"router not listening",
       "socket_send_message",
       {{"ip", "127.0.0.1"}, {"port", nothing_listens}, {"message", "ping"}}},
      {"router name that does not resolve",
       "socket_send_message",
       {{"ip", std::string(64, 'a') + ".test"}, {"port", 22220}, {"message", "ping"}}},
  };

  const auto linux_config = make_temporary_folder("kelti-golden-linux-");
  const auto windows_config = make_temporary_folder("kelti-golden-windows-");
  Bridge linux_bridge(KELTI_BRIDGE_PATH, {}, {{"XDG_CONFIG_HOME", linux_config.string()}});
  Bridge windows_bridge_process(wine, {windows_bridge},
                                {{"APPDATA", "Z:" + windows_config.string()}});

  int id = 0;
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    ++id;
    const json from_linux = linux_bridge.call(id, call.command, call.args);
    const json from_windows = windows_bridge_process.call(id, call.command, call.args);
    EXPECT_FALSE(from_linux.contains("missing")) << "Linux build did not answer";
    EXPECT_FALSE(from_windows.contains("missing")) << "Windows build did not answer";
    EXPECT_EQ(normalised(from_windows), normalised(from_linux))
        << "Linux:   " << from_linux.dump().substr(0, 300) << "\n"
        << "Windows: " << from_windows.dump().substr(0, 300);
  }
  EXPECT_EQ(linux_bridge.finish(), 0);
  EXPECT_EQ(windows_bridge_process.finish(), 0);
  router.wait();
  std::error_code ignored;
  std::filesystem::remove_all(linux_config, ignored);
  std::filesystem::remove_all(windows_config, ignored);
}

}  // namespace
}  // namespace kelti::testing
