#include "rover_model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/default_rover.hpp"
#include "support/rover_commands.hpp"
#include "support/shell_quote.hpp"

namespace kelti::sim {
namespace {

using namespace testing;
using Json = nlohmann::json;

constexpr std::int64_t other_folders_kib = 40960 + 10240 + 8192 + 4096;

class RoverModelTest : public ::testing::Test {
 protected:
  RoverModel& rover(RoverSettings settings = {}, RouterFault fault = RouterFault::none) {
    router_ = std::make_unique<RouterModel>(
        RouterSettings{"rover router", settings.known_networks, 6, false, fault});
    model_ = std::make_unique<RoverModel>(std::move(settings), *router_, [this] { return now_; });
    return *model_;
  }
  void advance(double seconds) {
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
  }
  std::string run(const std::string& command) { return model_->run(command).output; }

  const RoverCommands& commands = rover_commands();

  std::chrono::steady_clock::time_point now_{};
  std::unique_ptr<RouterModel> router_;
  std::unique_ptr<RoverModel> model_;
};

TEST_F(RoverModelTest, AnswersTheConsolesFixedCommands) {
  rover();
  auto cases = default_rover::fixed_command_outputs(commands);
  cases.emplace_back(commands.deep_clean, "");
  for (const auto& [command, output] : cases) {
    auto outcome = model_->run(command);
    EXPECT_EQ(outcome.output, output) << command;
    EXPECT_EQ(outcome.ending, Ending::close);
  }
}

TEST_F(RoverModelTest, PrintsNothingForCommandsItDoesNotKnow) {
  rover();
  const std::vector<std::string> near_misses = {
      "",
      commands.thing_name.substr(0, commands.thing_name.size() - 1),  // without its line feed
      commands.deep_clean.substr(1),  // without its leading line feed
      commands.serial_number + "\n",
      commands.route + " ",
      "ls /greengrass/v2/packages/artifacts/kelti/",
      "rm -rf /",
      "echo hello",
      "du -s /nowhere",
      "du -s /greengrass/v2/packages/artifacts/kelti/9.9.9",
      "sudo nmcli dev wifi connect 'KeltiYard",  // an unclosed quote is a syntax error
  };
  for (const auto& command : near_misses)
    EXPECT_EQ(run(command), "") << command;
}

// A command the simulator cannot read may carry a Wi-Fi key in any form; its log line shows
// the command's size and first word only, and no first word that is not a program's name.
TEST_F(RoverModelTest, AnUnknownCommandIsLoggedAsItsSizeAndFirstWordOnly) {
  rover();
  const std::string key = "Yard-K3y_42";
  const struct {
    std::string command;
    std::string summary;
  } cases[] = {
      // A relay the simulator does not take: nc with a time-out of its own.
      {R"(echo '{"cmd1":{"com":"wifi@n","ab":"sta","wpa_key":")" + key +
           R"("}}' | nc -w 3 192.168.8.1 22220)",
       "first word echo"},
      {"printf '%s' '" + key + "' | nc 192.168.8.1 22220", "first word printf"},
      {"wpa_passphrase Barn " + key, "first word wpa_passphrase"},
      {"  \n\tsudo wpa_cli set_network 0 psk '\"" + key + "\"'", "first word sudo"},
      {"WPA_KEY=" + key + " wpa_supplicant -i wlan0", "first word (not shown)"},
      {"'" + key + "'", "first word (not shown)"},
      {key + std::string(40, 'x'), "first word (not shown)"},
      {"", "first word (not shown)"},
  };
  for (const auto& sample : cases) {
    SCOPED_TRACE(sample.command);
    const auto outcome = model_->run(sample.command);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.summary,
              "unknown command, no output: " + std::to_string(sample.command.size()) + " bytes, " +
                  sample.summary);
    EXPECT_EQ(outcome.summary.find(key), std::string::npos);
  }
}

TEST_F(RoverModelTest, IdentityIsConfigurableAndMatchesByDefault) {
  RoverSettings settings;
  settings.thing_name = "KELTI-0042";
  rover(settings);
  EXPECT_EQ(run(commands.thing_name), "KELTI-0042\n");
  EXPECT_EQ(run(commands.serial_number), "KELTI-0042\n");

  settings.serial_number = "KELTI-0043";
  rover(settings);
  EXPECT_EQ(run(commands.thing_name), "KELTI-0042\n");
  EXPECT_EQ(run(commands.serial_number), "KELTI-0043\n");
}

TEST_F(RoverModelTest, DeepCleanFreesTheDiskSpaceOfRecordingsAndLogs) {
  rover();
  EXPECT_EQ(run(commands.resources), default_rover::resources);
  EXPECT_EQ(run(commands.deep_clean), "");
  EXPECT_EQ(run(commands.resources), default_rover::resources_after_deep_clean);
  EXPECT_EQ(run(commands.thing_name), default_rover::identity)
      << "deep clean must not touch the identity";
}

TEST_F(RoverModelTest, JoinsOnlyKnownNetworksWithTheirPassword) {
  const std::vector<std::string> original_routes = RoverSettings{}.routes;
  const std::vector<std::string> joined_routes = {
      default_rover::joined_default_route,
      "192.168.8.0/24 dev eth0 proto kernel scope link src 192.168.8.8 metric 100"};
  // Each of the console's join commands (awkward names and passwords among them) against a
  // rover that knows the network with that password, with another one, or not at all.
  struct Case {
    const char* rover_knows;
    std::function<KnownNetworks(const JoinSample&)> networks;
    bool joins;
  };
  const std::vector<Case> cases = {
      {"the network and its password",
       [](const JoinSample& sample) {
         return KnownNetworks{{sample.name, sample.password}};
       },
       true},
      {"the network with another password",
       [](const JoinSample& sample) {
         return KnownNetworks{{sample.name, sample.password + "x"}};
       },
       false},
      {"a network of a similar name",
       [](const JoinSample& sample) {
         return KnownNetworks{{sample.name + "X", sample.password}};
       },
       false},
      {"other networks only",
       [](const JoinSample&) {
         return KnownNetworks{{"Elsewhere", "pw"}};
       },
       false},
  };
  ASSERT_GE(commands.join_samples.size(), 5u);
  for (const auto& sample : commands.join_samples) {
    for (const auto& [rover_knows, networks, joins] : cases) {
      RoverSettings settings;
      settings.known_networks = networks(sample);
      rover(settings);
      auto outcome = model_->run(sample.command);
      std::string label =
          "\"" + sample.name + "\" / \"" + sample.password + "\", rover knows " + rover_knows;
      EXPECT_EQ(outcome.output, joins ? joined_routes[0] + "\n" : "") << label;
      EXPECT_EQ(model_->routes(), joins ? joined_routes : original_routes) << label;
      // The log names the network but never shows the password.
      if (!sample.password.empty() && sample.name.find(sample.password) == std::string::npos) {
        EXPECT_EQ(outcome.summary.find(sample.password), std::string::npos) << outcome.summary;
      }
    }
  }
}

TEST_F(RoverModelTest, JoiningAgainKeepsExactlyOneDefaultRoute) {
  RoverSettings settings;
  settings.routes = {"default via 192.168.8.1 dev eth0 metric 100",
                     "default via 10.9.9.1 dev usb0 metric 700"};
  settings.wifi_gateway = "172.16.5.1";
  rover(settings);
  run(commands.join("KeltiYard", "yard-pass-1"));
  run(commands.join("KeltiYard", "yard-pass-1"));
  EXPECT_EQ(model_->routes(),
            std::vector<std::string>{"default via 172.16.5.1 dev wlan0 metric 49"});
  EXPECT_EQ(run(commands.route), "default via 172.16.5.1 dev wlan0 metric 49\n");
}

TEST_F(RoverModelTest, RelaysRequestsToItsOwnRouter) {
  rover();
  auto relay = [&](const std::string& request) { return run(commands.relay(request)); };
  EXPECT_EQ(Json::parse(relay(R"({ "cmd1": { "com":"wifi@n"}})"))["cmd1"]["channel"], "6");
  EXPECT_NE(relay(R"({"cmd1":{"com":"wifi@n","ab":"channel", "op":"=","v":"9" }})").find("true"),
            std::string::npos);
  EXPECT_EQ(Json::parse(relay(R"({ "cmd1": { "com":"wifi@n"}})"))["cmd1"]["channel"], "9");

  const Json lte_off = {{"cmd1", {{"ifname@lte", {{"status", "valid"}, {"inuse", "disable"}}}}}};
  const Json lte_on = {{"cmd1", {{"ifname@lte", {{"status", "valid"}, {"inuse", "enable"}}}}}};
  EXPECT_EQ(Json::parse(relay(R"({"cmd1":{"com":"network@frame","op":"status"}})")), lte_off);
  EXPECT_EQ(
      Json::parse(relay(R"({"cmd1":{"com":"ifname@lte","ab":"status","op":"=","v":"enable"}})")),
      lte_on);
  EXPECT_EQ(Json::parse(relay(R"({"cmd1":{"com":"network@frame","op":"status"}})")), lte_on);
}

TEST_F(RoverModelTest, RelayElsewhereReachesNothing) {
  RoverSettings settings;
  settings.relay_host = "192.168.8.1";
  rover(settings);
  const std::string request = R"({ "cmd1": { "com":"wifi@n"}})";
  EXPECT_NE(run("echo '" + request + "' | nc 192.168.8.1 22220"), "");
  EXPECT_EQ(run(commands.relay(request)), "") << "the console's loopback relay";
  EXPECT_EQ(run("echo '" + request + "' | nc 192.168.8.1 22221"), "");
}

TEST_F(RoverModelTest, RelayShowsTheRouterFaults) {
  const std::string read = commands.relay(R"({ "cmd1": { "com":"wifi@n"}})");
  rover({}, RouterFault::answers_garbage);
  auto garbage = model_->run(read);
  EXPECT_EQ(garbage.output, kGarbageReply);
  EXPECT_TRUE(Json::parse(garbage.output, nullptr, false).is_discarded());
  EXPECT_EQ(garbage.ending, Ending::close);

  rover({}, RouterFault::never_closes);
  auto held = model_->run(read);
  EXPECT_EQ(Json::parse(held.output)["cmd1"]["channel"], "6");
  EXPECT_EQ(held.ending, Ending::hold_open);

  // nc prints nothing when the router closes without a reply.
  rover({}, RouterFault::closes_at_once);
  auto closed = model_->run(read);
  EXPECT_EQ(closed.output, "");
  EXPECT_EQ(closed.ending, Ending::close);
}

TEST_F(RoverModelTest, FirmwareDownloadGrowsAtItsSpeedUntilComplete) {
  RoverSettings settings;
  settings.firmware.download_speed_kib_per_second = 1000;
  settings.firmware.download_start_kib = 500;
  rover(settings);
  ASSERT_EQ(model_->download_version(), default_rover::download_version)
      << "the greatest listed version downloads";

  // Nothing unpacked yet, and the clock has not started.
  EXPECT_EQ(run(commands.unpacked_baseline), default_rover::unpacked_baseline_before);
  EXPECT_EQ(run(commands.unpacked_target("2.10.0")), "");
  advance(100);

  const std::string sum = commands.size_sum("2.10.0");
  EXPECT_EQ(run(sum), std::to_string(other_folders_kib + 500) + " K\n");
  advance(10);
  EXPECT_EQ(run(sum), std::to_string(other_folders_kib + 10500) + " K\n");
  advance(2.5);
  EXPECT_EQ(run(sum), std::to_string(other_folders_kib + 13000) + " K\n");
  EXPECT_EQ(run(commands.unpacked_target("2.10.0")), "");

  advance(1000);
  const std::string complete = std::to_string(default_rover::complete_size_sum_kib) + " K\n";
  EXPECT_EQ(run(sum), complete);
  advance(1000);
  EXPECT_EQ(run(sum), complete) << "the download stops at its complete size";
  EXPECT_EQ(run(commands.unpacked_baseline), default_rover::unpacked_baseline_after);
  EXPECT_EQ(run(commands.unpacked_target("2.10.0")), default_rover::unpacked_download_after);
}

TEST_F(RoverModelTest, SizeSumCountsOnlyFoldersThatExist) {
  rover();
  const std::int64_t version_kib = default_rover::complete_size_sum_kib - other_folders_kib;
  struct Case {
    std::optional<std::string> target;
    std::int64_t total;
  };
  const std::vector<Case> cases = {
      {std::nullopt, other_folders_kib},                    // target unset
      {"9.9.9", other_folders_kib},                         // no such folder
      {"2.10.0'; touch /tmp/owned; '", other_folders_kib},  // quoted as one word
      {"2.6.4", other_folders_kib + version_kib},           // fetched earlier, complete
      {"", other_folders_kib + 2 * version_kib},            // the artefact folder itself
  };
  for (const auto& [target, total] : cases) {
    EXPECT_EQ(run(commands.size_sum(target)), std::to_string(total) + " K\n")
        << target.value_or("(unset)");
  }
  EXPECT_EQ(run(commands.unpacked_target("2.10.0'; touch /tmp/owned; '")), "");
}

TEST_F(RoverModelTest, SizeSumInsideBashDashC) {
  rover();
  std::string inner = commands.size_sum(std::nullopt);
  EXPECT_EQ(run("bash -c " + shell_quote(inner)), std::to_string(other_folders_kib) + " K\n");
}

TEST_F(RoverModelTest, DownloadVersionMayBeNamedAndIsListed) {
  RoverSettings settings;
  settings.firmware.versions = {"2.6.4"};
  settings.firmware.download_version = "3.0.1";
  rover(settings);
  EXPECT_EQ(run(commands.version_listing), "2.6.4\n3.0.1\n");
}

TEST(VersionOrder, ComparesPartsAsNumbers) {
  EXPECT_TRUE(version_less("2.9.1", "2.10.0"));
  EXPECT_FALSE(version_less("2.10.0", "2.9.1"));
  EXPECT_FALSE(version_less("2.6", "2.6.0"));
  EXPECT_FALSE(version_less("2.6.0", "2.6"));
  EXPECT_TRUE(version_less("2.6", "2.6.1"));
}

}  // namespace
}  // namespace kelti::sim
