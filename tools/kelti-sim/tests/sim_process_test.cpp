// kelti-sim as a process on free loopback ports, driven by a libssh2 client (the library the
// console's SSH client uses) and by plain sockets on the router's control port.
#include "support/sim_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/default_rover.hpp"
#include "support/rover_commands.hpp"
#include "support/spawn.hpp"
#include "support/ssh_client.hpp"

namespace kelti::sim::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The second literal only adds the brace that closes the outer object. The compiler joins the two
// pieces into one request text.
const std::string aplist_request = R"({"cmd":{"com":"ifname@wisp","op":"aplist"})"
                                   "}";
// The odd spacing matters. The relay helper looks a request up by its exact text, so tidying the
// blanks here would make the lookup throw.
const std::string channel_read_request = R"({ "cmd1": { "com":"wifi@n"}})";
const std::string network_status_request = R"({"cmd1":{"com":"network@frame","op":"status"}})";

// Each test gets its own folder and its own simulator process. A test calls start() with the
// options it needs, and only then console(), which reads the port from the running process.
class Sim : public ::testing::Test {
 protected:
  // The new process is constructed before the old one is released, so a test that restarts on the
  // same folder resets sim_ first. The returned reference is valid only until that reset or the
  // next start().
  SimProcess& start(const std::vector<std::string>& arguments = {}) {
    sim_ = std::make_unique<SimProcess>(folder_.path(), arguments);
    return *sim_;
  }
  // Logged in as the console logs in: password, then one idle channel.
  std::unique_ptr<SshClient> console(std::chrono::milliseconds time_limit = 30s) {
    auto client =
        std::make_unique<SshClient>(sim_->ssh_port(), "firefly", test_password, time_limit);
    EXPECT_TRUE(client->connected()) << client->failure() << "\n" << sim_->log();
    // EXPECT does not stop the function, so connected() is asked again here to keep a failed login
    // from going on to open a channel. The client is returned either way.
    EXPECT_TRUE(client->connected() && client->open_idle_channel());
    return client;
  }
  // Runs a command that has to succeed: no transport failure, exit status 0 and nothing on
  // standard error. The checks do not abort, so the output comes back even when one fails. Tests
  // of timeouts and drops call client.run() directly instead.
  std::string output_of(SshClient& client, const std::string& command) {
    CommandResult result = client.run(command);
    EXPECT_EQ(result.failure, "") << command;
    EXPECT_EQ(result.exit_status, 0) << command;
    EXPECT_EQ(result.errors, "") << "the rover writes nothing on standard error";
    return result.output;
  }

  // Declared before sim_ so that it is destroyed after it: the process object goes first, while
  // its folder still exists.
  TemporaryFolder folder_;
  std::unique_ptr<SimProcess> sim_;
  // Shared by the tests in this program. The first fixture to be built loads the catalogue, and an
  // unreadable catalogue throws there.
  const RoverCommands& commands = rover_commands();
};

// The order of the cases matters because the rover has state. The fixed commands include the
// resources reading at 12G used, then the deep clean runs, and the repeated reading must show
// 9.0G.
TEST_F(Sim, AnswersTheConsolesCommandsOverSsh) {
  start();
  auto client = console();
  auto cases = default_rover::fixed_command_outputs(commands);
  cases.emplace_back("uname -a", "");
  cases.emplace_back(commands.deep_clean, "");
  cases.emplace_back(commands.resources, default_rover::resources_after_deep_clean);
  for (const auto& [command, output] : cases)
    EXPECT_EQ(output_of(*client, command), output) << command;
}

// What the OpenSSH client prints for `command`, logging in by password through an askpass
// script (OpenSSH also sends EOF and environment requests, which the rover must take).
std::string openssh_output(int port, const std::string& folder, const std::string& command) {
  // The script lives in the test's own folder, so it goes away with it. It puts the password
  // between single quotes, which requires a test password that holds none.
  const std::string askpass = folder + "/askpass.sh";
  FILE* script = std::fopen(askpass.c_str(), "w");
  std::fprintf(script, "#!/bin/sh\necho '%s'\n", test_password);
  std::fclose(script);
  // ssh executes the askpass program directly, so the script needs the execute bit. The remaining
  // bits keep the password readable by the owner only.
  chmod(askpass.c_str(), 0700);
  kelti::testing::ChildSetup setup;
  setup.input = kelti::testing::ChildStream::null();
  // With "force", ssh takes the password from the script even when a terminal is present or no
  // display is set. Without it, ssh could prompt and the test would hang or fail.
  setup.environment = {{"SSH_ASKPASS", askpass}, {"SSH_ASKPASS_REQUIRE", "force"}};
  // Simulators make their own host keys on changing ports, so host key checking is off and nothing
  // is remembered in the user's known hosts. LogLevel=ERROR silences the notice about the newly
  // added host. This output_of is the process helper, not the fixture's method.
  return kelti::testing::output_of(
      "/usr/bin/ssh",
      {"-p", std::to_string(port), "-o", "PreferredAuthentications=password", "-o",
       "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
       "-o", "ConnectTimeout=10", "firefly@127.0.0.1", command},
      setup);
}

TEST_F(Sim, OpenSshClientGetsTheSameAnswers) {
  if (access("/usr/bin/ssh", X_OK) != 0)
    GTEST_SKIP() << "no OpenSSH client here";
  SimProcess& sim = start();
  EXPECT_EQ(openssh_output(sim.ssh_port(), folder_.path(), commands.thing_name),
            default_rover::identity);
  // The expected route is stored without its line end, hence the added line feed.
  EXPECT_EQ(
      openssh_output(sim.ssh_port(), folder_.path(), commands.join("KeltiYard", "yard-pass-1")),
      default_rover::joined_default_route + "\n");
}

TEST_F(Sim, OptionsShapeTheRover) {
  // The thing name and serial number are the same by default. Here they differ in the last digit,
  // as do the installed and running versions, so an answer taken from the wrong option shows up.
  start({"--thing-name", "KELTI-0042", "--serial-number", "KELTI-0043", "--firmware-versions",
         "3.1.0", "--running-version", "3.0.9", "--no-routes"});
  auto client = console();
  EXPECT_EQ(output_of(*client, commands.thing_name), "KELTI-0042\n");
  EXPECT_EQ(output_of(*client, commands.serial_number), "KELTI-0043\n");
  EXPECT_EQ(output_of(*client, commands.version_listing), "3.1.0\n");
  EXPECT_EQ(output_of(*client, commands.firmware_version), "3.0.9\n");
  EXPECT_EQ(output_of(*client, commands.route), "");
}

TEST_F(Sim, SessionOutlivesLongIdlePeriods) {
  start();
  auto client = console();
  EXPECT_EQ(output_of(*client, commands.serial_number), default_rover::identity);
  // The console keeps its session open between the user's clicks.
  std::this_thread::sleep_for(12s);
  EXPECT_EQ(output_of(*client, commands.serial_number), default_rover::identity);
}

// Uses its own client with a 5 second limit instead of console() with its 30 seconds, so a close
// that is never answered fails soon.
TEST_F(Sim, ClosingTheIdleChannelIsAnswered) {
  SimProcess& sim = start();
  // A disconnecting console closes its idle channel and waits for the rover's close.
  SshClient client(sim.ssh_port(), "firefly", test_password, 5s);
  ASSERT_TRUE(client.connected()) << client.failure();
  ASSERT_TRUE(client.open_idle_channel());
  // An empty string means that no failure was reported. The command after it shows that closing
  // one channel leaves the connection usable.
  EXPECT_EQ(client.close_idle_channel(), "");
  EXPECT_EQ(output_of(client, commands.serial_number), default_rover::identity)
      << "the session goes on";
}

TEST_F(Sim, HostKeyIsMadeOnceAndKept) {
  std::string first_fingerprint;
  {
    SimProcess& sim = start();
    struct stat key {};
    ASSERT_EQ(stat((folder_.path() + "/keys/ssh_host_ed25519_key").c_str(), &key), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions to compare.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(stat((folder_.path() + "/keys").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    auto client = console();
    first_fingerprint = client->host_key_fingerprint();
    // The line feed in the searched text makes the match cover the fingerprint to its end, so a
    // longer logged value would not pass.
    EXPECT_NE(sim.log().find("host key " + first_fingerprint + "\n"), std::string::npos)
        << "the log shows the fingerprint a client will be asked to trust";
    EXPECT_NE(sim.log().find("made a new host key"), std::string::npos);
    // The first process must be gone before the second starts on the same key folder. From here on
    // the reference named sim is dangling and must not be used.
    sim_.reset();
  }
  SimProcess& again = start();
  auto client = console();
  // The same folder with a new process must give the same key. The missing "made a new host key"
  // line shows that it was loaded and not made again.
  EXPECT_EQ(client->host_key_fingerprint(), first_fingerprint);
  EXPECT_EQ(again.log().find("made a new host key"), std::string::npos);
}

TEST_F(Sim, OnlyFireflyWithThePasswordGetsIn) {
  SimProcess& sim = start();
  // One case for each way to be wrong: a wrong password, an empty one, another user, and the right
  // name in different case.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"firefly", "wrong"}, {"firefly", ""}, {"root", test_password}, {"Firefly", test_password}};
  for (const auto& [user, password] : refused) {
    SshClient client(sim.ssh_port(), user, password);
    // Looking for the word "authentication" tells a refused login from a connection that failed
    // for some other reason, which would also leave the client unconnected.
    EXPECT_NE(client.failure().find("authentication"), std::string::npos)
        << user << "/" << password;
  }
  // Runs after the four refusals, so it also shows that failed logins do not lock out the right
  // one.
  SshClient client(sim.ssh_port(), "firefly", test_password);
  EXPECT_TRUE(client.connected()) << client.failure();
  EXPECT_EQ(sim.log().find(test_password), std::string::npos) << "the password is never logged";
}

TEST_F(Sim, WifiJoinSucceedsOnlyWithAKnownNetwork) {
  const std::string networks = folder_.path() + "/networks";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the simulator starts. The line reads as name=password: the name holds quotes and a
  // blank, the password a semicolon and a dollar sign, so broken shell quoting would be noticed.
  std::ofstream(networks, std::ios::binary) << "Barn 'B'=se;cr$t\n";
  SimProcess& sim = start({"--known-networks-file", networks, "--wifi-gateway", "10.7.0.1"});
  auto client = console();
  const std::string before = output_of(*client, commands.route);

  EXPECT_EQ(output_of(*client, commands.join("KeltiYard", "yard-pass-1")), "")
      << "--known-networks-file replaces the default network";
  EXPECT_EQ(output_of(*client, commands.join("Barn 'B'", "wrong")), "");
  // Both failed joins, one with an unlisted network and one with a wrong password, must leave the
  // routes exactly as they were.
  EXPECT_EQ(output_of(*client, commands.route), before);

  EXPECT_EQ(output_of(*client, commands.join("Barn 'B'", "se;cr$t")),
            "default via 10.7.0.1 dev wlan0 metric 49\n");
  // The wired default route has been replaced by the one through wlan0, while the link route of
  // eth0 stays.
  EXPECT_EQ(output_of(*client, commands.route),
            "default via 10.7.0.1 dev wlan0 metric 49\n"
            "192.168.8.0/24 dev eth0 proto kernel scope link src 192.168.8.8 metric 100\n");
  EXPECT_EQ(sim.log().find("se;cr$t"), std::string::npos) << "Wi-Fi passwords are never logged";

  // Nor the keys in commands the simulator cannot read.
  for (const std::string command :
       {R"(echo '{"cmd1":{"wpa_key":"se;cr$t"}}' | nc -w 3 192.168.8.1 22220)",
        "printf '%s' 'se;cr$t' | nc 192.168.8.1 22220", "wpa_passphrase Barn 'se;cr$t'"}) {
    EXPECT_EQ(output_of(*client, command), "") << command;
  }
  // Waits for the log line of the last command before searching for the key. A search made too
  // early would pass just because the line was not there yet.
  EXPECT_TRUE(sim.wait_for_log("first word wpa_passphrase", 5s)) << sim.log();
  EXPECT_EQ(sim.log().find("se;cr$t"), std::string::npos) << sim.log();
}

TEST_F(Sim, RelayReachesTheRoversRouterAndThePortReachesTheBase) {
  SimProcess& sim = start();
  auto client = console();
  // The relay is answered inside the rover; the base router on the port keeps its own state.
  EXPECT_EQ(
      Json::parse(output_of(*client, commands.relay(channel_read_request)))["cmd1"]["channel"],
      "6");
  // The reply is searched as plain text for "true". The read that follows is the real proof that
  // the channel went from 6 to 3.
  EXPECT_NE(
      output_of(*client,
                commands.relay(R"({"cmd1":{"com":"wifi@n","ab":"channel", "op":"=","v":"3" }})"))
          .find("true"),
      std::string::npos);
  EXPECT_EQ(
      Json::parse(output_of(*client, commands.relay(channel_read_request)))["cmd1"]["channel"],
      "3");
  // The same relay to the next port, whatever port the console is built for.
  std::string elsewhere = commands.relay(channel_read_request);
  // Relies on the port being the last word of the command, after the last blank. A command that
  // ends in 22220, for example, would be sent with 22221.
  const auto port = elsewhere.rfind(' ') + 1;
  elsewhere.replace(port, std::string::npos, std::to_string(std::stoi(elsewhere.substr(port)) + 1));
  EXPECT_EQ(output_of(*client, elsewhere), "") << "nothing listens there";
  // Has to come before the direct exchange at the end of the test, because that one does connect
  // to the base router.
  EXPECT_EQ(sim.log().find("base router #"), std::string::npos) << "the relay opened no connection";

  const Json lte_on = {{"cmd1", {{"ifname@lte", {{"status", "valid"}, {"inuse", "enable"}}}}}};
  const Json lte_off = {{"cmd1", {{"ifname@lte", {{"status", "valid"}, {"inuse", "disable"}}}}}};
  EXPECT_EQ(
      Json::parse(output_of(
          *client,
          commands.relay(R"({"cmd1":{"com":"ifname@lte","ab":"status","op":"=","v":"enable"}})"))),
      lte_on);
  // The relayed request switched 4G on in the rover's router. The base router, asked directly,
  // must still report it as disabled, so the two do not share state.
  EXPECT_EQ(Json::parse(exchange(sim.router_port(), network_status_request).reply), lte_off)
      << "the base station's 4G is its own";
}

TEST_F(Sim, BaseRouterAnswersEachRequestAndCloses) {
  SimProcess& sim = start();
  // Sends one request on a connection of its own and expects the router to close it. Parsing
  // without exceptions turns a malformed reply into a discarded value, which then fails the
  // caller's comparison.
  auto ask = [&](const std::string& request) {
    Exchange result = exchange(sim.router_port(), request);
    EXPECT_TRUE(result.closed_by_router) << request;
    return Json::parse(result.reply, nullptr, false);
  };
  Json list = ask(aplist_request);
  // Indexing a non-const Json object inserts null for a missing key, so this check stops the test
  // before the deeper lookups on a reply without "cmd".
  ASSERT_TRUE(list["cmd"].is_object());
  EXPECT_EQ(list["cmd"]["0"]["ssid"], "KeltiYard");

  const std::string status = R"({"cmd":{"com":"ifname@wisp","op":"status"}})";
  EXPECT_EQ(ask(status), (Json{{"cmd", {{"status", "down"}}}}));
  EXPECT_EQ(
      ask(R"({"cmd":{"com":"ifname@wisp","op":"|","v":{"peer":"KeltiYard","wpa_key":"bad","wpa_encrypt":"aes","secure":"psk2"}}})"),
      (Json{{"cmd", {{"status", "down"}}}}));
  EXPECT_EQ(
      ask(R"({"cmd":{"com":"ifname@wisp","op":"|","v":{"peer":"KeltiYard","wpa_key":"yard-pass-1","wpa_encrypt":"aes","secure":"psk2"}}})"),
      (Json{{"cmd", {{"status", "up"}}}}));
  // The link state belongs to the router and not to the connection: this new connection still sees
  // the join made by the previous one.
  EXPECT_EQ(ask(status), (Json{{"cmd", {{"status", "up"}}}}));

  const Json lte_on = {{"cmd1", {{"ifname@lte", {{"status", "valid"}, {"inuse", "enable"}}}}}};
  const Json lte_off = {{"cmd1", {{"ifname@lte", {{"status", "valid"}, {"inuse", "disable"}}}}}};
  EXPECT_EQ(ask(R"({"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"enable"}})"), lte_on);
  EXPECT_EQ(ask(network_status_request), lte_on);
  EXPECT_EQ(ask(R"({"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"disable"}})"), lte_off);
  EXPECT_EQ(ask(network_status_request), lte_off);

  // A request that arrives in pieces is answered once it is whole; a relayed one ends in a line
  // feed.
  Exchange pieces =
      exchange(sim.router_port(),
               std::vector<std::string>{R"({"cmd":{"com":"ifname@wisp",)", R"("op":"status"}})"});
  EXPECT_EQ(Json::parse(pieces.reply), (Json{{"cmd", {{"status", "up"}}}}));
  EXPECT_EQ(Json::parse(exchange(sim.router_port(), status + "\n").reply),
            (Json{{"cmd", {{"status", "up"}}}}));
}

TEST_F(Sim, FirmwareDownloadRunsToCompletion) {
  start({"--download-speed", "40000"});
  auto client = console();
  const std::string& target = default_rover::download_version;
  // The target version has to be listed from the start. The download shows in the sizes, not in
  // this listing.
  ASSERT_EQ(output_of(*client, commands.version_listing), default_rover::version_listing);
  // Before the download: the baseline unpacked is small and the target is not unpacked.
  EXPECT_EQ(output_of(*client, commands.unpacked_baseline),
            default_rover::unpacked_baseline_before);
  EXPECT_EQ(output_of(*client, commands.unpacked_target(target)), "");

  std::vector<long> sizes;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Polls every half second until the sum reaches the complete size. The deadline only bounds a
  // download that stalls, and the checks after the loop then report it.
  while (std::chrono::steady_clock::now() < deadline) {
    std::string reply = output_of(*client, commands.size_sum(target));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(reply, match, std::regex(R"((\d+) K\n)"))) << reply;
    sizes.push_back(std::stol(match[1]));
    if (sizes.back() >= default_rover::complete_size_sum_kib)
      break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_FALSE(sizes.empty());
  // The loop ends at or above the complete size, so equality here also rejects an overshoot.
  EXPECT_EQ(sizes.back(), default_rover::complete_size_sum_kib);
  // The first reading must be below the end size, otherwise the download was over before it could
  // be watched. This depends on the speed option being slow enough.
  EXPECT_LT(sizes.front(), default_rover::complete_size_sum_kib);
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  EXPECT_EQ(output_of(*client, commands.unpacked_baseline), default_rover::unpacked_baseline_after);
  EXPECT_EQ(output_of(*client, commands.unpacked_target(target)),
            default_rover::unpacked_download_after);
}

TEST_F(Sim, SlowCommandsAnswerAfterTheirDelay) {
  start({"--command-delay-ms", "400"});
  auto client = console();
  // The second round shows that the delay applies to later commands too, not just the first.
  // Timing starts after the login, so connection time cannot hide a missing delay.
  for (int round = 0; round < 2; ++round) {
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(output_of(*client, commands.serial_number), default_rover::identity);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 400ms);
  }
}

TEST_F(Sim, SilentCommandOutlastsTheClientsTimeLimit) {
  // Only commands containing "ip route" go silent. The 20 seconds must stay well above the
  // client's 1.5 second limit plus the 10 second wait for the log below, or a simulator that slept
  // to the end would pass as well.
  SimProcess& sim = start({"--silent-command-seconds", "20", "--silent-command-match", "ip route"});
  {
    // The block's end destroys this client, and that hang-up is what the simulator has to notice.
    auto client = console(1500ms);
    EXPECT_EQ(output_of(*client, commands.thing_name), default_rover::identity)
        << "other commands answer";
    CommandResult silent = client->run(commands.route);
    EXPECT_NE(silent.failure, "") << "the read must time out";
    EXPECT_EQ(silent.output, "");
  }
  // The client hung up; the simulator notices instead of sleeping on.
  EXPECT_TRUE(sim.wait_for_log("the client left while it waited", 10s)) << sim.log();
  auto client = console();
  EXPECT_EQ(output_of(*client, commands.serial_number), default_rover::identity);
}

TEST_F(Sim, ConnectionDropsAfterItsCommands) {
  SimProcess& sim = start({"--drop-after", "2"});
  // The second round shows that the count is kept per connection: a new client again gets two
  // answers before its third command fails.
  for (int round = 0; round < 2; ++round) {
    auto client = console();
    EXPECT_EQ(output_of(*client, commands.serial_number), default_rover::identity);
    EXPECT_EQ(output_of(*client, commands.thing_name), default_rover::identity);
    CommandResult third = client->run(commands.serial_number);
    EXPECT_NE(third.failure, "") << "round " << round;
    EXPECT_EQ(third.output, "");
  }
  EXPECT_TRUE(sim.wait_for_log("dropping the connection after 2 command(s)", 5s));
}

TEST_F(Sim, RefusingEveryPassword) {
  SimProcess& sim = start({"--refuse-password"});
  // Built directly because console() expects a successful login. The password is the right one, so
  // the refusal comes from the option.
  SshClient client(sim.ssh_port(), "firefly", test_password);
  EXPECT_NE(client.failure().find("authentication"), std::string::npos) << client.failure();
}

TEST_F(Sim, RouterThatNeverCloses) {
  SimProcess& sim = start({"--router-fault", "never-close"});
  // The router holds the connection open, so the exchange ends by its own 1.5 second limit. It
  // still returns what had arrived.
  Exchange direct = exchange(sim.router_port(), aplist_request, 1500ms);
  EXPECT_FALSE(direct.closed_by_router);
  EXPECT_EQ(Json::parse(direct.reply)["cmd"]["0"]["ssid"], "KeltiYard") << "the reply itself comes";
  EXPECT_TRUE(sim.wait_for_log("base router #1: the client hung up", 5s));

  {
    auto client = console(1500ms);
    // The run fails by timeout, yet its output holds the full reply, since only the end of the
    // stream is withheld. Leaving the block then closes the client, which the log line below waits
    // for.
    CommandResult relayed = client->run(commands.relay(channel_read_request));
    EXPECT_NE(relayed.failure, "") << "no end of file ever comes";
    EXPECT_EQ(Json::parse(relayed.output)["cmd1"]["channel"], "6");
  }
  EXPECT_TRUE(sim.wait_for_log("the client closed the held channel", 10s)) << sim.log();
}

TEST_F(Sim, RouterThatAnswersGarbage) {
  SimProcess& sim = start({"--router-fault", "garbage", "--router-fault-on", "base"});
  Exchange direct = exchange(sim.router_port(), network_status_request);
  EXPECT_TRUE(direct.closed_by_router);
  EXPECT_FALSE(direct.reply.empty());
  // A discarded parse result means that the reply is not valid JSON. It must also be non-empty, so
  // a router that merely closes does not pass.
  EXPECT_TRUE(Json::parse(direct.reply, nullptr, false).is_discarded()) << direct.reply;

  auto client = console();
  EXPECT_EQ(
      Json::parse(output_of(*client, commands.relay(channel_read_request)))["cmd1"]["channel"], "6")
      << "only the base router is at fault";

  // The requests that the log quotes carry the Wi-Fi key masked.
  const std::string join =
      R"({"cmd":{"com":"ifname@wisp","op":"|","v":{"peer":"KeltiYard","wpa_key":"yard-pass-1"}}})";
  // Sent only so that a request carrying a key gets quoted in the log. The masked form must appear
  // and the key itself must not.
  EXPECT_TRUE(exchange(sim.router_port(), join).closed_by_router);
  EXPECT_TRUE(sim.wait_for_log("answering garbage to", 5s));
  EXPECT_NE(sim.log().find(R"("wpa_key":"***")"), std::string::npos) << sim.log();
  EXPECT_EQ(sim.log().find("yard-pass-1"), std::string::npos) << sim.log();
}

// Needs no fixture: these runs end by themselves before any port is served.
TEST(SimCommandLine, HelpAndMistakes) {
  Finished help = run_to_end({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("Usage: kelti-sim --password-file FILE --host-key-dir DIR"),
            std::string::npos);
  EXPECT_NE(help.output.find("--silent-command-seconds"), std::string::npos);

  // Only the missing password is reported, with exit code 2, although the host key folder is
  // unusable too. The test needs KELTI_SIM_PASSWORD to be absent from the child's environment.
  Finished missing = run_to_end({"--host-key-dir", "/nonexistent"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.errors,
            "kelti-sim: a password is required: --password-file FILE or the environment "
            "variable KELTI_SIM_PASSWORD\n");
}

}  // namespace
}  // namespace kelti::sim::testing
