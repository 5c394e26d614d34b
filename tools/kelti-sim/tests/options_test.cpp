#include "options.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kelti::sim {
namespace {

const std::vector<std::string> required = {"--host-key-dir", "/tmp/keys"};

// With the password in the environment, as scripts pass it.
Options parsed(std::vector<std::string> extra) {
  std::vector<std::string> arguments = required;
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto result = parse_options(arguments, "pw");
  if (auto* problem = std::get_if<std::string>(&result))
    ADD_FAILURE() << *problem;
  return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

TEST(Options, DefaultsServeTheDemoBuild) {
  Options options = parsed({});
  // Where the demo build of the console looks: the build reads them from its profile.
  EXPECT_EQ(options.ssh_port, kDemoSshPort);
  EXPECT_EQ(options.router_port, kDemoRouterPort);
  EXPECT_EQ(options.rover.relay_host, kDemoRouterHost);
  EXPECT_EQ(options.rover.relay_port, kDemoRouterPort);
  EXPECT_EQ(options.rover.known_networks, (KnownNetworks{{"KeltiYard", "yard-pass-1"}}));
  EXPECT_EQ(options.faults.router_fault, RouterFault::none);
}

std::string file_holding(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(Options, ValuesReplaceTheDefaults) {
  Options options = parsed(
      {"--known-networks-file=" + file_holding("kelti-sim-networks", "Barn=a=b\r\n\nField=\n"),
       "--route",
       "r1",
       "--route=r2",
       "--relay-target",
       "192.168.8.1:22220",
       "--drop-after",
       "3",
       "--router-fault",
       "never-close",
       "--router-fault-on",
       "base",
       "--silent-command-seconds",
       "40",
       "--silent-command-match",
       "ip route",
       "--serial-number",
       "OTHER",
       "--firmware-versions",
       "1.0,2.0,"});
  EXPECT_EQ(options.rover.known_networks, (KnownNetworks{{"Barn", "a=b"}, {"Field", ""}}));
  EXPECT_EQ(options.rover.routes, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(options.rover.relay_host, "192.168.8.1");
  EXPECT_EQ(options.faults.drop_after_commands, 3);
  EXPECT_EQ(options.faults.router_fault, RouterFault::never_closes);
  EXPECT_EQ(options.faults.router_fault_target, RouterFaultTarget::base);
  EXPECT_EQ(options.faults.silent_command_seconds, 40);
  EXPECT_EQ(options.faults.silent_command_match, "ip route");
  EXPECT_EQ(options.rover.serial_number, "OTHER");
  EXPECT_EQ(options.rover.firmware.versions, (std::vector<std::string>{"1.0", "2.0"}));
  EXPECT_TRUE(parsed({"--no-routes"}).rover.routes.empty());
}

// The faults that each verdict of the console's connection check can be shown with.
TEST(Options, ConnectionFaults) {
  const struct {
    std::vector<std::string> arguments;
    SshFault ssh;
    RouterFault router;
    bool new_host_key;
  } cases[] = {
      {{}, SshFault::none, RouterFault::none, false},
      {{"--ssh-fault", "refuse"}, SshFault::refuses, RouterFault::none, false},
      {{"--ssh-fault=no-answer"}, SshFault::never_answers, RouterFault::none, false},
      {{"--ssh-fault", "silent"}, SshFault::silent, RouterFault::none, false},
      {{"--ssh-fault", "not-ssh", "--new-host-key"}, SshFault::not_ssh, RouterFault::none, true},
      {{"--router-fault", "close"}, SshFault::none, RouterFault::closes_at_once, false},
  };
  for (const auto& sample : cases) {
    const Options options = parsed(sample.arguments);
    EXPECT_EQ(options.faults.ssh_fault, sample.ssh);
    EXPECT_EQ(options.faults.router_fault, sample.router);
    EXPECT_EQ(options.faults.new_host_key, sample.new_host_key);
  }
}

// Never from the command line, where every user of the machine can read it.
TEST(Options, ThePasswordComesFromAFileOrTheEnvironment) {
  const std::string folder = ::testing::TempDir();
  const struct {
    const char* name;
    std::string file_content;  // empty: no file given
    std::optional<std::string> environment;
    std::string password;  // empty: refused
    std::string problem;
  } cases[] = {
      {"file", "from file\n", std::nullopt, "from file", ""},
      {"file with CRLF", "crlf\r\nsecond line\n", std::nullopt, "crlf", ""},
      {"file wins over the environment", "from file", "from env", "from file", ""},
      {"environment", "", "from env", "from env", ""},
      {"neither", "", std::nullopt, "", "a password is required"},
      {"empty environment", "", "", "", "a password is required"},
      {"empty file", "\n", std::nullopt, "", "a password is required"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = required;
    if (!c.file_content.empty()) {
      const std::string path = folder + "kelti-sim-password-" + std::to_string(index++);
      std::ofstream(path) << c.file_content;
      arguments.insert(arguments.end(), {"--password-file", path});
    }
    auto result = parse_options(arguments, c.environment);
    if (c.problem.empty()) {
      ASSERT_TRUE(std::holds_alternative<Options>(result)) << std::get<std::string>(result);
      EXPECT_EQ(std::get<Options>(result).password, c.password);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result).rfind(c.problem, 0), 0u);
    }
  }
}

TEST(Options, SaysWhatIsWrong) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--host-key-dir", "/k"}, "a password is required"},
      {{"--password-file", "/no/such/file", "--host-key-dir", "/k"},
       "--password-file: cannot read /no/such/file"},
      {{"--password", "pw", "--host-key-dir", "/k"}, "unknown option --password"},
      {{"--password-file"}, "--password-file needs a value"},
      {{"--ssh-port", "70000"}, "--ssh-port: a port is a number from 0 to 65535"},
      {{"--router-port", "22x"}, "--router-port: a port"},
      {{"--rover-channel", "12"}, "--rover-channel: a channel is a number from 1 to 11"},
      {{"--known-network", "Barn=secret"},
       "--known-network: Wi-Fi keys are not taken from the command line"},
      {{"--known-networks-file", file_holding("kelti-sim-bad-networks", "Barn=a\nNoKey\n")},
       "--known-networks-file: " + ::testing::TempDir() +
           "kelti-sim-bad-networks line 2: "
           "expected NAME=KEY"},
      {{"--known-networks-file", "/no/such/file"},
       "--known-networks-file: cannot read /no/such/file"},
      {{"--download-speed", "0"}, "--download-speed: expected a speed above 0"},
      {{"--relay-target", "127.0.0.1"}, "--relay-target: expected HOST:PORT"},
      {{"--router-fault", "slow"}, "--router-fault: expected never-close, garbage or close"},
      {{"--ssh-fault", "off"}, "--ssh-fault: expected refuse, no-answer, silent or not-ssh"},
      {{"--router-fault-on", "all"}, "--router-fault-on: expected base, rover or both"},
      {{"--drop-after", "-1"}, "--drop-after: expected a whole number"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> all = arguments;
    if (message.find("password") == std::string::npos) {
      all.insert(all.begin(), required.begin(), required.end());
    }
    auto result = parse_options(all, message.find("password") == std::string::npos
                                         ? std::optional<std::string>("pw")
                                         : std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << message;
    EXPECT_EQ(std::get<std::string>(result).rfind(message, 0), 0u) << std::get<std::string>(result);
  }
}

TEST(Options, OptionsAreReadInTurnUntilHelp) {
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_options({"--help", "--ssh-port", "x"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_options({"-h"})));
  EXPECT_TRUE(std::holds_alternative<std::string>(parse_options({"--ssh-port", "x", "--help"})));
}

}  // namespace
}  // namespace kelti::sim
