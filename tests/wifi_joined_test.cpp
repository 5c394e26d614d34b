// Which network the laptop has joined: the two tools' lists parsed from captured samples,
// and each platform's reader running a stand-in tool.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_platform.hpp"
#include "wifi/joined_network.hpp"
#include "wifi/netsh_interfaces.hpp"
#include "wifi/nmcli_joined.hpp"
#ifdef _WIN32
#include "wifi/netsh_joined_reader.hpp"
#else
#include "wifi/nmcli_joined_reader.hpp"
#endif

// Readable failure messages: found by argument-dependent lookup.
namespace kelti::wifi {
void PrintTo(const JoinedNetwork& network, std::ostream* out) {
  *out << "{" << network.interface_name << " | " << network.ssid << "}";
}
}  // namespace kelti::wifi

namespace {

using kelti::wifi::JoinedNetwork;
using Joined = std::vector<JoinedNetwork>;
using namespace std::chrono_literals;

const std::string fixtures = kelti::testing::native_path(KELTI_TEST_SOURCE_DIR "/fixtures/wifi/");

std::string read_fixture(const std::string& name) {
  std::ifstream file(fixtures + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << "missing fixture " << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(NmcliJoined, ReadsTheNetworksOfTheAccessPointsInUse) {
  const struct {
    const char* fixture;
    Joined joined;
  } cases[] = {
      // A disconnected device still lists what it sees; nothing is in use.
      {"nmcli_joined_none.txt", {}},
      {"nmcli_empty.txt", {}},
      // One network on two access points: only the one in use counts.
      {"nmcli_joined_one.txt", {{"wlan0", "Kelti-base"}}},
      // Two devices, each on a network of its own.
      {"nmcli_joined_two.txt", {{"wlan0", "Home"}, {"wlx503eaa010203", "Kelti-rover"}}},
      // An escaped colon inside the name; an unescaped one makes a line of four fields.
      {"nmcli_joined_escaped.txt", {{"wlan0", "Cafe: Guest"}}},
      {"nmcli_joined_non_ascii.txt", {{"wlan0", "G\xC3\xA4ste-WLAN"}}},
  };
  for (const auto& sample : cases) {
    SCOPED_TRACE(sample.fixture);
    EXPECT_EQ(kelti::wifi::parse_nmcli_joined(read_fixture(sample.fixture)), sample.joined);
  }
}

// What the netsh cases expect, as the parser and the Windows reader answer them.
struct NetshCase {
  std::string fixture;
  Joined joined;
  std::string failure{};  // the reader's failure, when the output is a message
};

std::vector<NetshCase> netsh_cases() {
  return {
      // Windows 11's layout ("AP BSSID", a value with colons of its own).
      {"netsh_interfaces_connected.txt", {{"Wi-Fi", "Kelti-base"}}},
      // Windows 10's ("BSSID").
      {"netsh_interfaces_rover.txt", {{"Wi-Fi", "Kelti-rover"}}},
      {"netsh_interfaces_disconnected.txt", {}},
      // A disconnected adapter, one joined to a name with a colon, and one still
      // authenticating, which shows its network but has not joined it.
      {"netsh_interfaces_two.txt", {{"Wi-Fi 2", "Cafe: Guest"}}},
      // Labels and state in German: the SSID field alone tells.
      {"netsh_interfaces_german.txt", {{"WLAN", "G\xC3\xA4ste-WLAN"}}},
      {"netsh_interfaces_no_interface.txt", {}, "There is no wireless interface on the system."},
      {"netsh_wlansvc_stopped.txt",
       {},
       "The Wireless AutoConfig Service (wlansvc) is not running."},
  };
}

void expect_outcome(const kelti::wifi::JoinedResult& result, const NetshCase& sample) {
  if (sample.failure.empty()) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), sample.joined);
  } else {
    ASSERT_TRUE(!result.ok()) << "a message read as an interface list";
    EXPECT_EQ(result.error(), sample.failure);
  }
}

TEST(NetshInterfaces, ReadsTheNetworkOfEachConnectedInterface) {
  for (const auto& sample : netsh_cases()) {
    SCOPED_TRACE(sample.fixture);
    expect_outcome(kelti::wifi::parse_netsh_interfaces(read_fixture(sample.fixture)), sample);
  }
  auto nothing = kelti::wifi::parse_netsh_interfaces("");
  ASSERT_TRUE(!nothing.ok());
  EXPECT_EQ(nothing.error(), "netsh printed no listing");
}

#ifndef _WIN32

TEST(NmcliJoinedReader, RunsTheToolWithoutAShellAndSaysWhyItCouldNotTell) {
  // The stand-in prints the list only for the reader's arguments, as separate words.
  kelti::testing::set_environment("KELTI_NMCLI_JOINED", "nmcli_joined_two.txt");
  auto joined = kelti::wifi::make_nmcli_joined_network_reader(fixtures + "bin/nmcli")->read(10s);
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(*joined, (Joined{{"wlan0", "Home"}, {"wlx503eaa010203", "Kelti-rover"}}));

  const struct {
    std::string program;
    std::string failure;
  } cases[] = {
      {fixtures + "nmcli_not_running.sh",
       "nmcli exited with status 8 (Error: NetworkManager is not running.)"},
      {fixtures + "no-such-nmcli", "cannot start nmcli (No such file or directory)"},
  };
  for (const auto& sample : cases) {
    SCOPED_TRACE(sample.program);
    auto result = kelti::wifi::make_nmcli_joined_network_reader(sample.program)->read(10s);
    ASSERT_TRUE(!result.ok());
    EXPECT_EQ(result.error(), sample.failure);
  }
}

TEST(NmcliJoinedReader, AToolThatHangsIsEndedAtTheLimit) {
  const std::string pids_file = ::testing::TempDir() + "nmcli_joined_hangs.pids";
  kelti::testing::set_environment("KELTI_SCAN_PIDS", pids_file);
  auto result =
      kelti::wifi::make_nmcli_joined_network_reader(fixtures + "nmcli_hangs.sh")->read(1s);
  kelti::testing::set_environment("KELTI_SCAN_PIDS", "");
  ASSERT_TRUE(!result.ok());
  EXPECT_EQ(result.error(), "no result within 1 second");
}

#else

std::wstring wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the paths here are ASCII
}

TEST(NetshJoinedReader, ReadsTheToolsListInTheConsoleCodePage) {
  const std::wstring stand_in = wide(kelti::testing::native_path(KELTI_NETSH_STAND_IN));
  for (const auto& sample : netsh_cases()) {
    SCOPED_TRACE(sample.fixture);
    kelti::testing::set_environment("KELTI_NETSH_FIXTURE", fixtures + sample.fixture);
    expect_outcome(kelti::wifi::make_netsh_joined_network_reader(stand_in)->read(30s), sample);
  }
  auto missing = kelti::wifi::make_netsh_joined_network_reader(wide(fixtures + "no-such-netsh.exe"))
                     ->read(30s);
  ASSERT_TRUE(!missing.ok());
  EXPECT_EQ(missing.error().rfind("cannot start netsh (", 0), 0u) << missing.error();
}

TEST(NetshJoinedReader, AToolThatHangsIsEndedAtTheLimit) {
  const std::wstring stand_in = wide(kelti::testing::native_path(KELTI_NETSH_STAND_IN));
  kelti::testing::set_environment("KELTI_NETSH_FIXTURE", fixtures + "netsh_interfaces_rover.txt");
  kelti::testing::set_environment("KELTI_NETSH_PAUSE_MS", "20000");
  auto result = kelti::wifi::make_netsh_joined_network_reader(stand_in)->read(1s);
  kelti::testing::set_environment("KELTI_NETSH_PAUSE_MS", "");
  ASSERT_TRUE(!result.ok());
  EXPECT_EQ(result.error(), "no result within 1 second");
}

#endif

}  // namespace
