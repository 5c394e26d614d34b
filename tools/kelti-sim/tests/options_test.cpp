#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelti::sim {
namespace {

const std::vector<std::string> required = {"--password", "pw", "--host-key-dir", "/tmp/keys"};

Options parsed(std::vector<std::string> extra) {
  std::vector<std::string> arguments = required;
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto result = parse_options(arguments);
  if (auto* problem = std::get_if<std::string>(&result))
    ADD_FAILURE() << *problem;
  return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

TEST(Options, DefaultsServeTheDemoBuild) {
  Options options = parsed({});
  EXPECT_EQ(options.ssh_port, 2222);
  EXPECT_EQ(options.router_port, 22220);
  EXPECT_EQ(options.rover.relay_host, "127.0.0.1");
  EXPECT_EQ(options.rover.relay_port, 22220);
  EXPECT_EQ(options.rover.known_networks, (KnownNetworks{{"KeltiYard", "yard-pass-1"}}));
  EXPECT_EQ(options.faults.router_fault, RouterFault::none);
}

TEST(Options, ValuesReplaceTheDefaults) {
  Options options = parsed({"--known-network",
                            "Barn=a=b",
                            "--known-network=Field=",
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

TEST(Options, SaysWhatIsWrong) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--host-key-dir", "/k"}, "--password is required"},
      {{"--password", "", "--host-key-dir", "/k"}, "--password is required"},
      {{"--password", "pw"}, "--host-key-dir is required"},
      {{"--password"}, "--password needs a value"},
      {{"--ssh-port", "70000"}, "--ssh-port: a port is a number from 0 to 65535"},
      {{"--router-port", "22x"}, "--router-port: a port"},
      {{"--rover-channel", "12"}, "--rover-channel: a channel is a number from 1 to 11"},
      {{"--known-network", "NoPassword"}, "--known-network: expected NAME=PASSWORD"},
      {{"--download-speed", "0"}, "--download-speed: expected a speed above 0"},
      {{"--relay-target", "127.0.0.1"}, "--relay-target: expected HOST:PORT"},
      {{"--router-fault", "slow"}, "--router-fault: expected never-close or garbage"},
      {{"--drop-after", "-1"}, "--drop-after: expected a whole number"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> all = arguments;
    if (message.find("required") == std::string::npos &&
        message.find("--password needs") == std::string::npos) {
      all.insert(all.begin(), required.begin(), required.end());
    }
    auto result = parse_options(all);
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
