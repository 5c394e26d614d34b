// The Wi-Fi scan: the listing parsers on captured listings, each platform's facility
// running a stand-in tool, and the two commands through kelti-bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bridge_process.hpp"
#include "support/child_process.hpp"
#include "support/test_platform.hpp"
#include "wifi/access_point.hpp"
#include "wifi/netsh_listing.hpp"
#include "wifi/nmcli_listing.hpp"
#ifdef _WIN32
#include <windows.h>

#include "wifi/netsh_scanner.hpp"
#else
#include <signal.h>
#include <unistd.h>

#include "wifi/nmcli_scanner.hpp"
#endif

// Readable failure messages: found by argument-dependent lookup.
namespace kelti::wifi {
void PrintTo(const AccessPoint& point, std::ostream* out) {
  *out << "{" << point.mac << " | " << point.ssid << " | " << point.channel << " | "
       << point.signal_level << " | " << point.security << "}";
}
}  // namespace kelti::wifi

namespace {

using kelti::wifi::AccessPoint;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string fixtures = kelti::testing::native_path(KELTI_TEST_SOURCE_DIR "/fixtures/wifi/");

std::string read_fixture(const std::string& name) {
  std::ifstream file(fixtures + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << "missing fixture " << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// What the stand-in nmcli prints, as records.
const std::vector<AccessPoint> nmcli_terse_records = {
    {"94:83:C4:12:AB:01", "Kelti-base", "36", "-60", "WPA2"},
    {"94:83:C4:12:AB:02", "Kelti-base", "6", "-51", "WPA2"},
    {"3A:10:D5:77:00:E1", "", "149", "-80", "WPA2 WPA3"},
    {"00:1A:2B:3C:4D:5E", "Cafe: Guest", "11", "-100", ""},
    {"00:1A:2B:3C:4D:5F", "back\\slash\\", "1", "-100", "WPA1 WPA2"},
};

std::string repeated(const std::string& text, int times) {
  std::string whole;
  for (int i = 0; i < times; ++i)
    whole += text;
  return whole;
}

enum class Listing { Nmcli, Netsh };

struct ListingCase {
  std::string fixture;
  Listing listing;
  std::vector<AccessPoint> records;
  std::string failure{};  // the rejection text, when the listing is none
};

std::ostream& operator<<(std::ostream& out, const ListingCase& sample) {
  return out << sample.fixture;
}

std::vector<ListingCase> listing_cases() {
  return {
      // Escaped colons in the BSSID and in a name, a hidden network, an open one, a
      // backslash before a separator; unreadable lines skipped.
      {"nmcli_terse.txt", Listing::Nmcli, nmcli_terse_records},
      {"nmcli_placeholders.txt",
       Listing::Nmcli,
       {{"3A:10:D5:77:00:E1", "", "149", "-80", "WPA2"},
        {"00:1A:2B:3C:4D:5E", "Open house", "11", "-50", ""}}},
      {"nmcli_empty.txt", Listing::Nmcli, {}},
      // An SSID has at most 32 octets: longer names are no real network's. Counted in
      // characters, so that 32 accented letters (64 bytes of UTF-8) are kept.
      {"nmcli_long_names.txt",
       Listing::Nmcli,
       {{"02:00:00:00:00:01", std::string(32, 'A'), "1", "-60", "WPA2"},
        {"02:00:00:00:00:03", repeated("\xC3\xA9", 32), "6", "-60", "WPA2"}}},
      // One network on two access points, a hidden network, an open one with a colon in
      // its name; nested access point details that are not the channel.
      {"netsh_english.txt",
       Listing::Netsh,
       {{"94:83:c4:12:ab:01", "Kelti-base", "36", "-60", "WPA2-Personal"},
        {"94:83:C4:12:AB:02", "Kelti-base", "6", "-51", "WPA2-Personal"},
        {"3a:10:d5:77:00:e1", "", "149", "-80", "WPA2-Personal"},
        {"00:1a:2b:3c:4d:5e", "Cafe: Guest", "11", "-100", "Open"}}},
      {"netsh_german.txt",
       Listing::Netsh,
       {{"5c:e2:8c:01:02:03", "Kelti-rover", "1", "-64", "WPA2-Personal"},
        {"5c:e2:8c:01:02:04", "G\xC3\xA4ste-WLAN", "44", "-73", "Offen"}}},
      {"netsh_long_names.txt",
       Listing::Netsh,
       {{"02:00:00:00:00:01", std::string(32, 'A'), "1", "-60", "WPA2-Personal"},
        {"02:00:00:00:00:03", repeated("\xC3\xA9", 32), "6", "-60", "WPA2-Personal"}}},
      {"netsh_french.txt",
       Listing::Netsh,
       {{"a0:b1:c2:d3:e4:f5", "Maison", "100", "-56", "Ouvrir"}}},
      // A real listing of empty air: a success.
      {"netsh_no_networks.txt", Listing::Netsh, {}},
      // netsh's messages in place of a listing: failures that say what to switch on.
      {"netsh_radio_off.txt",
       Listing::Netsh,
       {},
       "Wi-Fi scan failed: The wireless local area network interface is powered down and "
       "doesn't support the requested operation."},
      {"netsh_location_denied.txt",
       Listing::Netsh,
       {},
       "Wi-Fi scan failed: Network shell commands need location permission to access WLAN "
       "information. Turn on Location services on the Location page in Privacy & security "
       "settings."},
      {"netsh_wlansvc_stopped.txt",
       Listing::Netsh,
       {},
       "Wi-Fi scan failed: The Wireless AutoConfig Service (wlansvc) is not running."},
      {"netsh_wlansvc_stopped_german.txt",
       Listing::Netsh,
       {},
       "Wi-Fi scan failed: Der Dienst \"Automatische WLAN-Konfiguration\" (wlansvc) wird nicht "
       "ausgef\xC3\xBChrt."},
      {"netsh_no_interface.txt",
       Listing::Netsh,
       {},
       "Wi-Fi scan failed: There is no wireless interface on the system."},
      // A BSSID that is no hardware address, signals that are no percentage, access
      // points without a channel (one cut off by the end of the listing): all skipped.
      {"netsh_malformed.txt",
       Listing::Netsh,
       {{"11:22:33:44:55:69", "Broken", "6", "-75", "WPA2-Personal"}}},
  };
}

class ListingParser : public ::testing::TestWithParam<ListingCase> {};

// The outcome a listing case expects, as the scanner answers it.
void expect_outcome(const kelti::wifi::ScanResult& result, const ListingCase& sample) {
  if (sample.failure.empty()) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), sample.records);
  } else {
    ASSERT_TRUE(!result.ok()) << "a failure reported as a listing";
    EXPECT_EQ(result.error(), sample.failure);
  }
}

TEST_P(ListingParser, MakesOneRecordPerReadableAccessPointInListingOrder) {
  const auto& sample = GetParam();
  std::string listing = read_fixture(sample.fixture);
  if (sample.listing == Listing::Nmcli) {
    EXPECT_EQ(kelti::wifi::parse_nmcli_listing(listing), sample.records);
  } else {
    expect_outcome(kelti::wifi::parse_netsh_listing(listing), sample);
  }
}

TEST(NetshListing, MessagesInPlaceOfAListingAreCutToTheirFirstLines) {
  struct Case {
    std::string output;
    std::string failure;
  } cases[] = {
      {"", "Wi-Fi scan failed: netsh printed no listing"},
      {" \r\n\r\n", "Wi-Fi scan failed: netsh printed no listing"},
      // The first paragraph, on one line.
      {"\r\nFunction WlanGetAvailableNetworkList returns error 5:\r\nAccess is denied.\r\n\r\n"
       "More.\r\n",
       "Wi-Fi scan failed: Function WlanGetAvailableNetworkList returns error 5: Access is "
       "denied."},
      // At most a few hundred bytes, cut between whole characters.
      {std::string(399, 'x') + "\xC3\xA9\xC3\xA9",
       "Wi-Fi scan failed: " + std::string(399, 'x') + "\xE2\x80\xA6"},
  };
  for (const auto& sample : cases) {
    SCOPED_TRACE(sample.output.substr(0, 40));
    auto result = kelti::wifi::parse_netsh_listing(sample.output);
    ASSERT_TRUE(!result.ok());
    EXPECT_EQ(result.error(), sample.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ListingParser, ::testing::ValuesIn(listing_cases()),
                         [](const auto& info) {
                           std::string name = info.param.fixture;
                           return name.substr(0, name.find('.'));
                         });

TEST(SignalLevel, IsHalfThePercentageLessOneHundredTruncated) {
  struct Case {
    int percent;
    std::string level;
  } cases[] = {{100, "-50"}, {99, "-51"}, {80, "-60"}, {1, "-100"}, {0, "-100"}};
  for (const auto& sample : cases) {
    EXPECT_EQ(kelti::wifi::signal_level_from_percent(sample.percent), sample.level)
        << sample.percent << " %";
  }
}

// A name is a possible SSID up to 32 characters, whatever their size in UTF-8: a tool that
// shows an SSID's octets in another code page makes up to three bytes of each octet, or a
// name of four-byte characters.
TEST(SsidLength, CountsCharactersNotBytes) {
  const std::string grinning = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  const struct {
    std::string ssid;
    bool possible;
  } cases[] = {
      {"", true},
      {std::string(32, 'A'), true},
      {std::string(33, 'A'), false},
      {repeated(grinning, 32), true},  // 128 bytes
      {repeated(grinning, 33), false},
      {repeated("\xE2\x82\xAC", 31) + "A", true},
      {repeated("\xE2\x82\xAC", 32) + "A", false},
  };
  for (const auto& sample : cases) {
    EXPECT_EQ(kelti::wifi::is_possible_ssid(sample.ssid), sample.possible)
        << sample.ssid.size() << " bytes";
  }
}

#ifndef _WIN32
TEST(NmcliScanner, RunsTheToolWithoutAShellAndReportsWhyAScanFailed) {
  struct Case {
    std::string program;
    std::vector<AccessPoint> records;
    std::string failure;  // empty when the scan succeeds
  } cases[] = {
      // The stand-in checks that it got the scan's arguments as separate words.
      {fixtures + "bin/nmcli", nmcli_terse_records, ""},
      // A tool that writes far more errors than a pipe holds must not stall the scan.
      {fixtures + "nmcli_noisy.sh", {nmcli_terse_records[0]}, ""},
      {fixtures + "nmcli_not_running.sh",
       {},
       "Wi-Fi scan failed: nmcli exited with status 8 (Error: NetworkManager is not running.)"},
      {fixtures + "no-such-nmcli",
       {},
       "Wi-Fi scan failed: cannot start nmcli (No such file or directory)"},
  };
  for (const auto& sample : cases) {
    SCOPED_TRACE(sample.program);
    auto result = kelti::wifi::make_nmcli_scanner(sample.program)->scan();
    if (sample.failure.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), sample.records);
    } else {
      ASSERT_TRUE(!result.ok());
      EXPECT_EQ(result.error(), sample.failure);
    }
  }
}

// Gone, or a zombie that nobody waits for: either way it runs no more.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  auto state = line.find(") ");
  return state != std::string::npos && line[state + 2] == 'Z';
}

TEST(NmcliScanner, AScanThatOverrunsItsLimitIsKilledWithWhatItStarted) {
  const std::string pids_file = ::testing::TempDir() + "nmcli_hangs.pids";
  ::setenv("KELTI_SCAN_PIDS", pids_file.c_str(), 1);
  auto result = kelti::wifi::make_nmcli_scanner(fixtures + "nmcli_hangs.sh", 2s)->scan();
  ::unsetenv("KELTI_SCAN_PIDS");
  ASSERT_TRUE(!result.ok());
  EXPECT_EQ(result.error(), "Wi-Fi scan failed: no result within 2 seconds");
  std::ifstream pids(pids_file);
  pid_t tool = 0, helper = 0;
  ASSERT_TRUE(pids >> tool >> helper);
  EXPECT_TRUE(has_ended(tool));
  // Killed, not just abandoned; reaping it is its new parent's business.
  for (int i = 0; i < 50 && !has_ended(helper); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(has_ended(helper));
}

// The process ids a stand-in wrote to $KELTI_SCAN_PIDS, once it has written them all.
std::vector<pid_t> wait_for_pids(const std::string& pids_file, std::size_t count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 600 && pids.size() < count; ++i) {
    if (i > 0)
      std::this_thread::sleep_for(50ms);
    std::ifstream file(pids_file);
    pids.clear();
    for (pid_t pid = 0; file >> pid;)
      pids.push_back(pid);
  }
  return pids;
}

// The parent's process id in /proc/<pid>/stat, or 0.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(") ");
  if (end == std::string::npos)
    return 0;
  std::istringstream fields(line.substr(end + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

bool ends_soon(pid_t pid) {
  for (int i = 0; i < 100 && !has_ended(pid); ++i)
    std::this_thread::sleep_for(50ms);
  return has_ended(pid);
}

const std::string kReaperGone =
    "Wi-Fi scan failed: the process that ran nmcli ended before it reported how nmcli ended";

// The scan's reaper killed while the tool runs: the scan fails at once with its own text,
// not at its limit, and ends the tool it can no longer watch, with the tool's group.
TEST(NmcliScanner, AToolWhoseReaperIsKilledIsEndedWithItsGroupAndTheScanSaysWhy) {
  const std::string pids_file = ::testing::TempDir() + "nmcli_hangs_reaper.pids";
  std::remove(pids_file.c_str());
  ::setenv("KELTI_SCAN_PIDS", pids_file.c_str(), 1);
  auto scan = std::async(std::launch::async, [] {
    return kelti::wifi::make_nmcli_scanner(fixtures + "nmcli_hangs.sh", 60s)->scan();
  });
  const auto pids = wait_for_pids(pids_file, 2);
  ::unsetenv("KELTI_SCAN_PIDS");
  ASSERT_EQ(pids.size(), 2u);
  const pid_t reaper = parent_of(pids[0]);
  ASSERT_GT(reaper, 1);
  ASSERT_EQ(::kill(reaper, SIGKILL), 0);
  auto result = scan.get();
  ASSERT_TRUE(!result.ok());
  EXPECT_EQ(result.error(), kReaperGone);
  for (pid_t pid : pids) {
    EXPECT_TRUE(ends_soon(pid)) << "process " << pid << " outlived the scan";
    if (!has_ended(pid))
      ::kill(pid, SIGKILL);
  }
}

// A tool that ends its reaper and then exits: its listing is not taken without its status,
// and the scan is not reported as one that found nothing within its limit.
TEST(NmcliScanner, AToolWhoseReaperEndedBeforeItsReportFailsWithThatText) {
  auto result = kelti::wifi::make_nmcli_scanner(fixtures + "nmcli_ends_its_reaper.sh", 20s)->scan();
  ASSERT_TRUE(!result.ok());
  EXPECT_EQ(result.error(), kReaperGone);
}

// The process id a stand-in wrote to $KELTI_SCAN_PIDS.
pid_t scanned_tool(const std::string& pids_file) {
  std::ifstream pids(pids_file);
  pid_t tool = 0;
  pids >> tool;
  return tool;
}

// The scan is bounded as a whole: a tool that closes its streams and runs on is not waited
// for past the limit, and one that prints without end is ended at the output limit.
TEST(NmcliScanner, AToolThatLingersOrFloodsIsEndedWithinTheLimits) {
  const struct {
    const char* tool;
    std::string failure;
  } cases[] = {
      {"nmcli_lingers.sh", "Wi-Fi scan failed: no result within 2 seconds"},
      {"nmcli_floods.sh", "Wi-Fi scan failed: nmcli printed more than 4 MiB"},
  };
  for (const auto& sample : cases) {
    SCOPED_TRACE(sample.tool);
    const std::string pids_file = ::testing::TempDir() + sample.tool + ".pids";
    ::setenv("KELTI_SCAN_PIDS", pids_file.c_str(), 1);
    const auto started = std::chrono::steady_clock::now();
    auto result = kelti::wifi::make_nmcli_scanner(fixtures + sample.tool, 2s)->scan();
    const auto took = std::chrono::steady_clock::now() - started;
    ::unsetenv("KELTI_SCAN_PIDS");
    ASSERT_TRUE(!result.ok());
    EXPECT_EQ(result.error(), sample.failure);
    EXPECT_LT(took, 20s) << "the scan waited past its limit";
    const pid_t tool = scanned_tool(pids_file);
    ASSERT_GT(tool, 0);
    EXPECT_TRUE(has_ended(tool));
  }
}

// A tool that prints its listing and exits is answered with that listing, even when it
// left something behind that holds its output open; and nothing it started outlives the
// scan, not even a child that left the tool's process group for a session of its own.
TEST(NmcliScanner, AToolThatExitsIsAnsweredWithItsListingAndNothingItStartedSurvives) {
  for (const char* tool : {"nmcli_leaves_child.sh", "nmcli_leaves_session.sh"}) {
    SCOPED_TRACE(tool);
    const std::string pids_file = ::testing::TempDir() + tool + ".pids";
    ::setenv("KELTI_SCAN_PIDS", pids_file.c_str(), 1);
    auto result = kelti::wifi::make_nmcli_scanner(fixtures + tool, 20s)->scan();
    ::unsetenv("KELTI_SCAN_PIDS");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), std::vector<AccessPoint>{nmcli_terse_records[0]});
    std::ifstream pids(pids_file);
    pid_t scanned = 0, left_behind = 0;
    ASSERT_TRUE(pids >> scanned >> left_behind);
    EXPECT_TRUE(has_ended(scanned));
    EXPECT_TRUE(has_ended(left_behind)) << "process " << left_behind << " outlived the scan";
    if (!has_ended(left_behind))
      ::kill(left_behind, SIGKILL);
  }
}

json as_json(const AccessPoint& point) {
  return {{"ssid", point.ssid},
          {"mac", point.mac},
          {"channel", point.channel},
          {"signal_level", point.signal_level},
          {"security", point.security}};
}

TEST(WifiCommands, ScanAnswersRecordsWhileTheLongRunSleepsItsTenSeconds) {
  // The search path leads the command's own "nmcli" to the stand-in.
  kelti::testing::BridgeProcess bridge({{"PATH", fixtures + "bin"}});
  auto started = std::chrono::steady_clock::now();
  bridge.call(1, "test_long_run", json::object());
  bridge.call(2, "get_wifi_networks", json::object());

  json records = json::array();
  for (const auto& point : nmcli_terse_records)
    records.push_back(as_json(point));
  EXPECT_EQ(bridge.answer(2), json({{"id", 2}, {"ok", records}}));
  EXPECT_EQ(bridge.answer(1), json({{"id", 1}, {"ok", "Done"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(bridge.finish(), 0);
}

// A tool that a scan starts holds the three standard streams and nothing else, whatever the
// program inherited from what started it. A shell stands in for such a parent: it leaves two
// descriptors open without close-on-exec and starts kelti-bridge.
TEST(WifiCommands, AToolInheritsNothingButTheStandardStreams) {
  const auto tools = kelti::testing::make_temporary_folder("kelti-scan-tools-");
  std::filesystem::create_symlink(KELTI_LIST_DESCRIPTORS_PATH, tools / "nmcli");
  kelti::testing::ChildProcess bridge(
      "/bin/sh", {"-c", "exec 7</dev/null 9>/dev/null; exec \"$0\"", KELTI_BRIDGE_PATH},
      {{"PATH", tools.string()}});
  bridge.write(R"({"id":1,"cmd":"get_wifi_networks","args":{}})"
               "\n");
  const auto answer = bridge.read_line(60s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(
      json::parse(*answer),
      json({{"id", 1}, {"err", "Wi-Fi scan failed: nmcli exited with status 1 (open: 0 1 2)"}}));
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
  std::filesystem::remove_all(tools);
}

// A leftover that the reaper can neither see nor kill (here a child that left for a session
// of its own, under a /proc of the program's that lists nothing) does not hold the scan, nor
// the pool's worker: the reaper gives up on it after a few seconds, and the scan is answered
// with the tool's listing. Root only (a mount namespace of its own); not under a sanitizer,
// whose start reads the /proc that is hidden here.
TEST(WifiCommands, ALeftoverTheReaperCannotSeeDoesNotHoldTheScan) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's start reads /proc";
#endif
  if (::geteuid() != 0)
    GTEST_SKIP() << "a mount namespace needs root";
  const auto tools = kelti::testing::make_temporary_folder("kelti-scan-tools-");
  std::filesystem::create_symlink(fixtures + "nmcli_leaves_session.sh", tools / "nmcli");
  const std::string pids_file = (tools / "pids").string();
  kelti::testing::ChildProcess bridge(
      "/usr/bin/unshare",
      {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
       "mount -t tmpfs none /proc && exec \"$0\"", KELTI_BRIDGE_PATH},
      // The leak checker of a sanitized build cannot run under a tracer, and would fail the
      // driver at its exit.
      {{"PATH", tools.string() + ":/usr/bin:/bin"},
       {"KELTI_SCAN_PIDS", pids_file},
       {"ASAN_OPTIONS", "detect_leaks=0"}});
  bridge.write(R"({"id":1,"cmd":"get_wifi_networks","args":{}})"
               "\n");
  const auto answer = bridge.read_line(60s);
  // Ended here, since the scan could not: before the check, so that a held scan ends too.
  const auto pids = wait_for_pids(pids_file, 2);
  for (pid_t pid : pids) {
    if (!has_ended(pid))
      ::kill(pid, SIGKILL);
  }
  ASSERT_TRUE(answer.has_value()) << "the leftover held the scan";
  EXPECT_EQ(json::parse(*answer),
            json({{"id", 1}, {"ok", json::array({as_json(nmcli_terse_records[0])})}}));
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
  std::filesystem::remove_all(tools);
}

// The reaper signals the tool's process group only while the tool is not reaped: once it is,
// its number may be taken by an unrelated group of the same user. Watched with strace over a
// scan whose tool exits leaving a child: in the run, kill(-tool) comes before the wait that
// reaps the tool, and never after it.
TEST(WifiCommands, TheReaperSignalsTheToolsGroupOnlyBeforeReapingIt) {
  if (::access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is not installed";
  const auto tools = kelti::testing::make_temporary_folder("kelti-scan-tools-");
  std::filesystem::create_symlink(fixtures + "nmcli_leaves_child.sh", tools / "nmcli");
  const std::string pids_file = (tools / "pids").string();
  const std::string trace = (tools / "trace").string();
  kelti::testing::ChildProcess bridge(
      "/usr/bin/strace",
      {"-f", "-qq", "-e", "trace=kill,wait4,waitid", "-o", trace, KELTI_BRIDGE_PATH},
      // The leak checker of a sanitized build cannot run under a tracer, and would fail the
      // driver at its exit.
      {{"PATH", tools.string() + ":/usr/bin:/bin"},
       {"KELTI_SCAN_PIDS", pids_file},
       {"ASAN_OPTIONS", "detect_leaks=0"}});
  bridge.write(R"({"id":1,"cmd":"get_wifi_networks","args":{}})"
               "\n");
  const auto answer = bridge.read_line(60s);
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(json::parse(*answer).contains("ok")) << *answer;
  const auto pids = wait_for_pids(pids_file, 2);
  ASSERT_EQ(pids.size(), 2u);
  const std::string tool = std::to_string(pids[0]);

  std::ifstream lines(trace);
  bool reaped = false;
  int group_kills_before = 0;
  int group_kills_after = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("kill(-" + tool + ",") != std::string::npos)
      ++(reaped ? group_kills_after : group_kills_before);
    const auto result = line.rfind(" = ");
    if (line.find("wait4(") != std::string::npos && result != std::string::npos &&
        line.substr(result + 3) == tool) {
      reaped = true;
    }
  }
  EXPECT_TRUE(reaped) << "no wait reaped the tool " << tool;
  EXPECT_GT(group_kills_before, 0) << "the tool's group was not ended before the tool was reaped";
  EXPECT_EQ(group_kills_after, 0) << "the reaper signalled group " << tool << " after reaping it";
  std::filesystem::remove_all(tools);
}

TEST(WifiCommands, AMachineWithoutNetworkManagerRejectsTheScan) {
  kelti::testing::BridgeProcess bridge({{"PATH", fixtures}});
  bridge.call(1, "get_wifi_networks", json::object());
  EXPECT_EQ(bridge.answer(1),
            json({{"id", 1},
                  {"err", "Wi-Fi scan failed: cannot start nmcli (No such file or directory)"}}));
  EXPECT_TRUE(bridge.other_lines.empty());
  EXPECT_EQ(bridge.finish(), 0);
}

#else

std::wstring wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the paths here are ASCII
}

TEST(NetshScanner, ReadsTheToolsListingOrMessageInTheConsoleCodePage) {
  const std::wstring stand_in = wide(kelti::testing::native_path(KELTI_NETSH_STAND_IN));
  // Non-ASCII names (a German umlaut) arrive as the tool wrote them in the OEM code page,
  // and so do its messages; an empty listing is a success, a message a failure.
  for (const auto& sample : listing_cases()) {
    if (sample.listing != Listing::Netsh)
      continue;
    SCOPED_TRACE(sample.fixture);
    kelti::testing::set_environment("KELTI_NETSH_FIXTURE", fixtures + sample.fixture);
    expect_outcome(kelti::wifi::make_netsh_scanner(stand_in, 30s)->scan(), sample);
  }
}

TEST(NetshScanner, ReportsAToolThatCannotStartOrDoesNotEnd) {
  const std::wstring stand_in = wide(kelti::testing::native_path(KELTI_NETSH_STAND_IN));
  auto missing = kelti::wifi::make_netsh_scanner(wide(fixtures + "no-such-netsh.exe"), 30s)->scan();
  ASSERT_TRUE(!missing.ok());
  EXPECT_EQ(missing.error().rfind("Wi-Fi scan failed: cannot start netsh (", 0), 0u)
      << missing.error();

  // A tool that hangs, one that closes its output and runs on, one that prints without end:
  // each is ended within the scan's limits.
  kelti::testing::set_environment("KELTI_NETSH_FIXTURE", fixtures + "netsh_english.txt");
  const struct {
    const char* variable;
    const char* value;
    std::string failure;
  } cases[] = {
      {"KELTI_NETSH_PAUSE_MS", "20000", "Wi-Fi scan failed: no result within 1 second"},
      {"KELTI_NETSH_LINGER_MS", "20000", "Wi-Fi scan failed: no result within 1 second"},
      {"KELTI_NETSH_FLOOD", "1", "Wi-Fi scan failed: netsh printed more than 4 MiB"},
  };
  for (const auto& sample : cases) {
    SCOPED_TRACE(sample.variable);
    kelti::testing::set_environment(sample.variable, sample.value);
    auto started = std::chrono::steady_clock::now();
    auto result = kelti::wifi::make_netsh_scanner(stand_in, 1s)->scan();
    const auto took = std::chrono::steady_clock::now() - started;
    kelti::testing::set_environment(sample.variable, "");
    ASSERT_TRUE(!result.ok());
    EXPECT_EQ(result.error(), sample.failure);
    EXPECT_LT(took, 15s) << "the tool was not ended";
  }
}

// Gone, or ended: either way it runs no more.
bool has_ended(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr)
    return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// A tool that prints its listing and exits is answered with that listing, even when it
// left a child that holds its output open; and nothing it started outlives the scan, not
// even a child in a process group of its own, detached from the console.
TEST(NetshScanner, AToolThatExitsIsAnsweredWithItsListingAndNothingItStartedSurvives) {
  const std::wstring stand_in = wide(kelti::testing::native_path(KELTI_NETSH_STAND_IN));
  kelti::testing::set_environment("KELTI_NETSH_FIXTURE", fixtures + "netsh_french.txt");
  for (const char* detached : {"", "1"}) {
    SCOPED_TRACE(*detached == '\0' ? "child" : "detached child");
    const std::string pids_file = ::testing::TempDir() + "netsh_leaves_child.pids";
    kelti::testing::set_environment("KELTI_NETSH_LEAVE_CHILD", pids_file);
    kelti::testing::set_environment("KELTI_NETSH_CHILD_DETACHED", detached);
    auto result = kelti::wifi::make_netsh_scanner(stand_in, 20s)->scan();
    kelti::testing::set_environment("KELTI_NETSH_LEAVE_CHILD", "");
    kelti::testing::set_environment("KELTI_NETSH_CHILD_DETACHED", "");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(),
              (std::vector<AccessPoint>{{"a0:b1:c2:d3:e4:f5", "Maison", "100", "-56", "Ouvrir"}}));
    std::ifstream pids(pids_file);
    DWORD scanned = 0, left_behind = 0;
    ASSERT_TRUE(pids >> scanned >> left_behind);
    EXPECT_TRUE(has_ended(scanned));
    EXPECT_TRUE(has_ended(left_behind)) << "process " << left_behind << " outlived the scan";
  }
}

#endif

}  // namespace
