// Argument decoding against the real command table: every rejection text a page can get
// from the bridge itself.
#include <gtest/gtest.h>

#include <map>

#include "bridge/command.hpp"
#include "commands/command_table.hpp"

namespace {

using kelti::bridge::Json;

struct DecodingCase {
  const char* name;
  const char* command;
  const char* args;       // JSON text
  const char* rejection;  // nullptr: decodes
};

const kelti::bridge::CommandTable& table() {
  static const auto instance = kelti::make_command_table();
  return instance;
}

constexpr const char* kGood = R"({"ip":"127.0.0.1","port":22,"username":"u","password":"p"})";

const DecodingCase kCases[] = {
    {"all present", "ssh_connect", kGood, nullptr},
    {"extra members ignored", "ssh_connect",
     R"({"ip":"a","port":1,"username":"u","password":"p","colour":"red"})", nullptr},
    {"port at both ends", "ssh_connect", R"({"ip":"a","port":65535,"username":"u","password":"p"})",
     nullptr},
    {"port zero", "socket_send_message", R"({"ip":"a","port":0,"message":""})", nullptr},
    {"port as text", "ssh_connect", R"({"ip":"a","port":"22","username":"u","password":"p"})",
     "invalid args `port` for command `ssh_connect`: invalid type: string \"22\", expected u16"},
    {"port too large", "ssh_connect", R"({"ip":"a","port":70000,"username":"u","password":"p"})",
     "invalid args `port` for command `ssh_connect`: invalid value: integer `70000`, expected u16"},
    {"negative port", "ssh_connect", R"({"ip":"a","port":-1,"username":"u","password":"p"})",
     "invalid args `port` for command `ssh_connect`: invalid value: integer `-1`, expected u16"},
    {"fractional port", "ssh_connect", R"({"ip":"a","port":22.5,"username":"u","password":"p"})",
     "invalid args `port` for command `ssh_connect`: invalid type: floating point `22.5`, expected "
     "u16"},
    {"missing password", "ssh_connect", R"({"ip":"a","port":22,"username":"u"})",
     "invalid args `password` for command `ssh_connect`: command ssh_connect missing required key "
     "password"},
    {"null ip", "ssh_connect", R"({"ip":null,"port":22,"username":"u","password":"p"})",
     "invalid args `ip` for command `ssh_connect`: invalid type: null, expected a string"},
    {"number for a string", "execute_ssh_command", R"({"command":5})",
     "invalid args `command` for command `execute_ssh_command`: invalid type: integer `5`, "
     "expected a string"},
    {"object for a string", "socket_send_message", R"({"ip":"a","port":1,"message":{}})",
     "invalid args `message` for command `socket_send_message`: invalid type: map, expected a "
     "string"},
    {"first bad argument wins", "ssh_connect", R"({"port":"x"})",
     "invalid args `ip` for command `ssh_connect`: command ssh_connect missing required key ip"},
    {"no argument object", "ssh_connect", "null",
     "invalid args `ip` for command `ssh_connect`: command ssh_connect missing required key ip"},
    {"argument object is an array", "execute_ssh_command", R"(["ls"])",
     "invalid args `command` for command `execute_ssh_command`: command execute_ssh_command "
     "missing required key command"},
    {"missing command", "execute_ssh_command", "{}",
     "invalid args `command` for command `execute_ssh_command`: command execute_ssh_command "
     "missing required key command"},
    {"optional trust key absent or null", "ssh_connect",
     R"({"ip":"a","port":22,"username":"u","password":"p","trust_host_key":null})", nullptr},
    {"optional trust key of the wrong type", "ssh_connect",
     R"({"ip":"a","port":22,"username":"u","password":"p","trust_host_key":true})",
     "invalid args `trust_host_key` for command `ssh_connect`: invalid type: boolean `true`, "
     "expected a string"},
    {"no arguments, empty object", "disconnect_ssh", "{}", nullptr},
    {"no arguments, no object", "disconnect_ssh", "null", nullptr},
    {"no arguments, extra members", "get_wifi_networks", R"({"x":1})", nullptr},
    {"no arguments, a string", "test_long_run", R"("anything")", nullptr},
    {"a count at both ends", "read_diagnostic_log", R"({"after":4294967295})", nullptr},
    {"a count left out", "read_diagnostic_log", "{}", nullptr},
    {"a count too large", "read_diagnostic_log", R"({"after":4294967296})",
     "invalid args `after` for command `read_diagnostic_log`: invalid value: integer "
     "`4294967296`, expected u32"},
    {"a negative count", "read_diagnostic_log", R"({"after":-1})",
     "invalid args `after` for command `read_diagnostic_log`: invalid value: integer `-1`, "
     "expected u32"},
    {"a count as text", "read_diagnostic_log", R"({"after":"3"})",
     "invalid args `after` for command `read_diagnostic_log`: invalid type: string \"3\", "
     "expected u32"},
};

class Decoding : public ::testing::TestWithParam<DecodingCase> {};

TEST_P(Decoding, AnswersExactly) {
  const auto& param = GetParam();
  const auto* command = table().find(param.command);
  ASSERT_NE(command, nullptr);
  auto decoded = kelti::bridge::decode_arguments(*command, Json::parse(param.args));
  if (param.rejection == nullptr) {
    EXPECT_TRUE(decoded) << decoded.error();
  } else {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), param.rejection);
  }
}

INSTANTIATE_TEST_SUITE_P(CommandTable, Decoding, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (auto& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  }
  return name;
});

TEST(CommandTable, DecodedValuesAreReadByKey) {
  auto decoded = kelti::bridge::decode_arguments(*table().find("ssh_connect"), Json::parse(kGood));
  ASSERT_TRUE(decoded) << decoded.error();
  const auto& args = *decoded;
  EXPECT_EQ(args.string("ip"), "127.0.0.1");
  EXPECT_EQ(args.port("port"), 22);
  EXPECT_FALSE(args.optional_string("trust_host_key").has_value());
}

TEST(CommandTable, LookupIsByteForByte) {
  EXPECT_NE(table().find("ssh_connect"), nullptr);
  for (const char* name : {"ssh_Connect", "SSH_CONNECT", "ssh_connect ", " ssh_connect", ""}) {
    EXPECT_EQ(table().find(name), nullptr) << name;
  }
  EXPECT_EQ(kelti::bridge::not_found_text("ssh_Connect"), "command ssh_Connect not found");
}

// The lane follows the command's kind: what touches the one session or holds the window's
// peers in call order is serial; remote commands queue for the session on a lane of their
// own; scans, checks and reads of the log run on the pool, several at once.
TEST(CommandTable, EachCommandRunsOnTheLaneOfItsKind) {
  using kelti::bridge::Lane;
  const std::map<std::string, Lane> lanes = {
      {"ssh_connect", Lane::Serial},         {"disconnect_ssh", Lane::Serial},
      {"socket_send_message", Lane::Serial}, {"execute_ssh_command", Lane::Queued},
      {"get_wifi_networks", Lane::Pool},     {"test_long_run", Lane::Pool},
      {"read_diagnostic_log", Lane::Pool},   {"compose_support_file", Lane::Pool},
      {"check_connection", Lane::Pool},
  };
  for (const auto& [name, lane] : lanes) {
    const auto* command = table().find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->lane, lane) << name;
  }
}

}  // namespace
