#include "rover_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "log.hpp"
#include "shell_words.hpp"

namespace kelti::sim {
namespace {

// The console's fixed command lines, byte for byte.
constexpr std::string_view kThingNameCommand =
    R"~(sudo awk -F': "' '/thingName:/{print $2}' /greengrass/v2/config/effectiveConfig.yaml | tr -d '"')~"
    "\n";
constexpr std::string_view kSerialNumberCommand = "cat /home/firefly/.ros/sn.txt";
constexpr std::string_view kResourcesCommand =
    R"~(df -h --total | grep 'total' | awk '{print "Total disk usage: "$3"/"$2}' && cat /proc/loadavg | awk '{print "CPU load (1 min average): "$1}' && free -h | grep 'Mem:' | awk '{print "Memory usage: "$3"/"$2}')~";
constexpr std::string_view kDeepCleanCommand =
    "\n"
    R"~(sudo find /userdata -type f -name "*.avi" -print0  | xargs -0 sudo  rm -rf &  sudo rm -rf /root/firefly/tidemax/log & sudo rm -rf /root/firefly/.ros)~"
    "\n";
constexpr std::string_view kRouteCommand = "ip route";
constexpr std::string_view kVersionListingCommand = "ls /greengrass/v2/packages/artifacts/kelti";
constexpr std::string_view kFirmwareVersionCommand =
    R"~(docker inspect tidemax | grep -o "kelti/[0-9.]*[0-9]" | grep -o "[0-9.]*[0-9]")~";

constexpr std::string_view kArtifacts = "/greengrass/v2/packages/artifacts";
constexpr std::string_view kUnarchived = "/greengrass/v2/packages/artifacts-unarchived";

// Folders besides the download that the size sum adds up, with their sizes in KiB.
struct FixedFolder {
  std::string_view path;
  std::int64_t kib;
};
constexpr FixedFolder kFixedFolders[] = {
    {"/greengrass/v2/packages/artifacts/aws.greengrass.Nucleus/2.11.2", 40960},
    {"/greengrass/v2/packages/artifacts/aws.greengrass.SecureTunneling/1.0.18", 10240},
    {"/greengrass/v2/packages/artifacts/kelti-baseline/1.0.0", 8192},
    {"/root", 4096},
};
constexpr std::int64_t kFixedFoldersKib = 40960 + 10240 + 8192 + 4096;
// The download's own folder once complete, so that the sum reaches the complete size.
constexpr std::int64_t kVersionFolderKib = kCompleteDownloadKib - kFixedFoldersKib;
constexpr std::int64_t kUnpackedVersionKib = 148480;
constexpr std::int64_t kUnpackedBaselineKibBefore = 20480;
constexpr std::int64_t kUnpackedBaselineKibAfter = 120832;

constexpr std::int64_t kIbPerGib = std::int64_t{1024} * 1024;
constexpr std::int64_t kDiskTotalKib = 57 * kIbPerGib;
constexpr std::int64_t kDiskSystemKib = 9 * kIbPerGib;
constexpr std::int64_t kMemoryTotalKib = 3984589;  // 3.8 GiB
constexpr std::int64_t kMemoryUsedKib = std::int64_t{850} * 1024;
constexpr std::string_view kLoadAverage = "0.52";

// A size in KiB as a count of the largest power of 1024 that it reaches (KiB to TiB), and that
// power's place in the list: how both `df -h` and `free -h` scale before they round.
struct Scaled {
  double value;
  int unit;
};
Scaled scaled(std::int64_t kib) {
  Scaled size{static_cast<double>(kib), 0};
  while (size.value >= 1024 && size.unit < 3) {
    size.value /= 1024;
    ++size.unit;
  }
  return size;
}

// As `df -h` writes sizes: powers of 1024, rounded up, one decimal below 10.
std::string df_size(std::int64_t kib) {
  static constexpr const char* kUnits[] = {"K", "M", "G", "T"};
  const auto [value, unit] = scaled(kib);
  char text[32];
  double tenths = std::ceil(value * 10 - 1e-9) / 10;
  if (tenths < 10) {
    std::snprintf(text, sizeof text, "%.1f%s", tenths, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f%s", std::ceil(value - 1e-9), kUnits[unit]);
  }
  return text;
}

// As `free -h` writes sizes: binary units, one decimal below 10.
std::string free_size(std::int64_t kib) {
  static constexpr const char* kUnits[] = {"Ki", "Mi", "Gi", "Ti"};
  const auto [value, unit] = scaled(kib);
  char text[32];
  if (value < 9.95) {
    std::snprintf(text, sizeof text, "%.1f%s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f%s", value, kUnits[unit]);
  }
  return text;
}

std::string normalized_path(std::string_view path) {
  std::string result;
  for (char c : path) {
    if (c == '/' && !result.empty() && result.back() == '/')
      continue;
    result += c;
  }
  while (result.size() > 1 && result.back() == '/')
    result.pop_back();
  return result;
}

std::vector<std::string> parse_version_parts(std::string_view version) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = version.find('.', start);
    parts.emplace_back(version.substr(start, dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  return parts;
}

long long part_value(const std::string& part) {
  long long value = 0;
  for (char c : part) {
    if (c < '0' || c > '9')
      return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool contains_sequence(const std::vector<ShellToken>& tokens,
                       std::initializer_list<std::string_view> words) {
  for (std::size_t start = 0; start + words.size() <= tokens.size(); ++start) {
    std::size_t index = start;
    bool all = true;
    for (auto word : words) {
      if (!tokens[index++].is_word(word)) {
        all = false;
        break;
      }
    }
    if (all)
      return true;
  }
  return false;
}

// The words of the array assignment `paths=( ... )`, looked for also inside a word (a script
// handed to `bash -c`).
std::optional<std::vector<std::string>> array_words(std::string_view command_line, int depth = 0) {
  auto tokens = split_shell_words(command_line);
  if (!tokens)
    return std::nullopt;
  for (std::size_t index = 0; index + 1 < tokens->size(); ++index) {
    if (!(*tokens)[index].is_word("paths=") || !(*tokens)[index + 1].is_control("("))
      continue;
    std::vector<std::string> words;
    for (std::size_t item = index + 2; item < tokens->size(); ++item) {
      const auto& token = (*tokens)[item];
      if (token.is_control(")"))
        return words;
      if (token.kind == ShellToken::Kind::word)
        words.push_back(token.text);
      if (token.kind == ShellToken::Kind::control)
        return std::nullopt;
    }
    return std::nullopt;
  }
  if (depth > 0)
    return std::nullopt;
  for (const auto& token : *tokens) {
    if (token.kind == ShellToken::Kind::word && token.text.find("paths=(") != std::string::npos) {
      return array_words(token.text, depth + 1);
    }
  }
  return std::nullopt;
}

// An unknown command as the log shows it: its size and its first word, never its text. A
// command the simulator cannot read may carry a secret in any form (a Wi-Fi key in a piped
// JSON request, in printf's arguments, in wpa_passphrase's); a first word that is not a
// plain program name (an assignment, a quoted word) is not shown either.
std::string unknown_command_text(std::string_view command_line) {
  constexpr std::size_t kLongestShownWord = 40;
  const auto start = command_line.find_first_not_of(" \t\n");
  const std::string_view rest =
      start == std::string_view::npos ? std::string_view() : command_line.substr(start);
  const std::string_view word = rest.substr(0, rest.find_first_of(" \t\n;|&"));
  const bool plain = !word.empty() && word.size() <= kLongestShownWord &&
                     std::all_of(word.begin(), word.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' ||
                              c == '/';
                     });
  return std::to_string(command_line.size()) + " bytes, first word " +
         (plain ? std::string(word) : std::string("(not shown)"));
}

}  // namespace

bool version_less(std::string_view left, std::string_view right) {
  auto left_parts = parse_version_parts(left);
  auto right_parts = parse_version_parts(right);
  std::size_t length = std::max(left_parts.size(), right_parts.size());
  for (std::size_t index = 0; index < length; ++index) {
    long long a = index < left_parts.size() ? part_value(left_parts[index]) : 0;
    long long b = index < right_parts.size() ? part_value(right_parts[index]) : 0;
    if (a != b)
      return a < b;
  }
  return false;
}

RoverModel::RoverModel(RoverSettings settings, RouterModel& router, Clock clock)
    : settings_(std::move(settings)),
      router_(router),
      clock_(std::move(clock)),
      routes_(settings_.routes),
      recordings_kib_(2516582),  // 2.4 GiB of *.avi under /userdata
      software_logs_kib_(524288),
      ros_folder_kib_(65536) {
  auto& firmware = settings_.firmware;
  download_version_ = firmware.download_version;
  if (download_version_.empty() && !firmware.versions.empty()) {
    download_version_ =
        *std::max_element(firmware.versions.begin(), firmware.versions.end(),
                          [](const auto& a, const auto& b) { return version_less(a, b); });
  }
  if (!download_version_.empty() && std::find(firmware.versions.begin(), firmware.versions.end(),
                                              download_version_) == firmware.versions.end()) {
    firmware.versions.push_back(download_version_);
  }
}

std::vector<std::string> RoverModel::routes() const {
  std::lock_guard lock(mutex_);
  return routes_;
}

CommandOutcome RoverModel::run(std::string_view command_line) {
  for (auto handler : {&RoverModel::run_fixed, &RoverModel::run_relay, &RoverModel::run_wifi_join,
                       &RoverModel::run_size_sum, &RoverModel::run_disk_usage}) {
    if (auto outcome = (this->*handler)(command_line))
      return *outcome;
  }
  return {"", Ending::close, "unknown command, no output: " + unknown_command_text(command_line)};
}

std::optional<CommandOutcome> RoverModel::run_fixed(std::string_view command_line) {
  std::lock_guard lock(mutex_);
  if (command_line == kThingNameCommand) {
    return CommandOutcome{settings_.thing_name + "\n", Ending::close, "thing name"};
  }
  if (command_line == kSerialNumberCommand) {
    return CommandOutcome{settings_.serial_number.value_or(settings_.thing_name) + "\n",
                          Ending::close, "serial number"};
  }
  if (command_line == kResourcesCommand) {
    return CommandOutcome{resources(), Ending::close, "resources"};
  }
  if (command_line == kDeepCleanCommand) {
    recordings_kib_ = 0;
    software_logs_kib_ = 0;
    ros_folder_kib_ = 0;
    return CommandOutcome{"", Ending::close,
                          "deep clean: recordings, logs and the ROS folder removed"};
  }
  if (command_line == kRouteCommand) {
    std::string output;
    for (const auto& route : routes_)
      output += route + "\n";
    return CommandOutcome{output, Ending::close, "ip route"};
  }
  if (command_line == kVersionListingCommand) {
    std::string output;
    for (const auto& version : settings_.firmware.versions)
      output += version + "\n";
    return CommandOutcome{output, Ending::close, "firmware version listing"};
  }
  if (command_line == kFirmwareVersionCommand) {
    return CommandOutcome{settings_.firmware.running_version + "\n", Ending::close,
                          "firmware version"};
  }
  return std::nullopt;
}

std::string RoverModel::resources() const {
  std::int64_t used = kDiskSystemKib + recordings_kib_ + software_logs_kib_ + ros_folder_kib_;
  return "Total disk usage: " + df_size(used) + "/" + df_size(kDiskTotalKib) + "\n" +
         "CPU load (1 min average): " + std::string(kLoadAverage) + "\n" +
         "Memory usage: " + free_size(kMemoryUsedKib) + "/" + free_size(kMemoryTotalKib) + "\n";
}

std::optional<CommandOutcome> RoverModel::run_relay(std::string_view command_line) {
  if (!command_line.starts_with("echo "))
    return std::nullopt;
  auto tokens = split_shell_words(command_line);
  if (!tokens)
    return std::nullopt;
  std::size_t pipe = 1;
  while (pipe < tokens->size() && (*tokens)[pipe].kind == ShellToken::Kind::word)
    ++pipe;
  if (pipe == tokens->size() || !(*tokens)[pipe].is_control("|"))
    return std::nullopt;
  if (tokens->size() != pipe + 4 || !(*tokens)[pipe + 1].is_word("nc") ||
      (*tokens)[pipe + 2].kind != ShellToken::Kind::word ||
      (*tokens)[pipe + 3].kind != ShellToken::Kind::word) {
    return std::nullopt;
  }
  std::string request;
  for (std::size_t index = 1; index < pipe; ++index) {
    if (index > 1)
      request += ' ';
    request += (*tokens)[index].text;
  }
  request += '\n';
  const std::string& host = (*tokens)[pipe + 2].text;
  const std::string& port = (*tokens)[pipe + 3].text;
  if (host != settings_.relay_host || port != std::to_string(settings_.relay_port)) {
    // Nothing listens there for the rover: nc gives up and prints nothing on standard output.
    return CommandOutcome{"", Ending::close, "relay to " + host + " " + port + ": unreachable"};
  }
  std::string summary = "relay " + printable(masked(request));
  switch (router_.fault()) {
    case RouterFault::answers_garbage:
      return CommandOutcome{std::string(kGarbageReply), Ending::close,
                            summary + " (garbage reply)"};
    case RouterFault::never_closes:
      return CommandOutcome{router_.answer(request), Ending::hold_open,
                            summary + " (router never closes)"};
    case RouterFault::closes_at_once:
      // nc prints nothing when the router closes without a word.
      return CommandOutcome{"", Ending::close, summary + " (router closed at once)"};
    case RouterFault::none:
      break;
  }
  return CommandOutcome{router_.answer(request), Ending::close, summary};
}

std::optional<CommandOutcome> RoverModel::run_wifi_join(std::string_view command_line) {
  if (command_line.find("nmcli") == std::string_view::npos)
    return std::nullopt;
  auto tokens = split_shell_words(command_line);
  if (!tokens)
    return std::nullopt;
  for (std::size_t index = 0; index + 6 < tokens->size(); ++index) {
    const auto& t = *tokens;
    if (!t[index].is_word("nmcli") ||
        !(t[index + 1].is_word("dev") || t[index + 1].is_word("device")) ||
        !t[index + 2].is_word("wifi") || !t[index + 3].is_word("connect") ||
        t[index + 4].kind != ShellToken::Kind::word || !t[index + 5].is_word("password") ||
        t[index + 6].kind != ShellToken::Kind::word) {
      continue;
    }
    const std::string& name = t[index + 4].text;
    const std::string& password = t[index + 6].text;
    std::string quoted_name = "'" + printable(name, 64) + "'";
    if (!accepts(settings_.known_networks, name, password)) {
      // nmcli reports the failure on standard error; the steps after it do not run.
      return CommandOutcome{"", Ending::close, "Wi-Fi join " + quoted_name + " refused"};
    }
    std::string route = "default via " + settings_.wifi_gateway + " dev wlan0 metric 49";
    std::lock_guard lock(mutex_);
    std::erase_if(routes_, [](const std::string& line) {
      return line.starts_with("default") || line.find(" dev wlan0") != std::string::npos;
    });
    routes_.insert(routes_.begin(), route);
    bool prints_route = contains_sequence(t, {"ip", "route", "show", "default", "dev", "wlan0"});
    std::string summary = "Wi-Fi join " + quoted_name + " accepted, ";
    summary += route;
    return CommandOutcome{prints_route ? route + "\n" : "", Ending::close, std::move(summary)};
  }
  return std::nullopt;
}

std::optional<CommandOutcome> RoverModel::run_size_sum(std::string_view command_line) {
  if (command_line.find("paths=") == std::string_view::npos)
    return std::nullopt;
  auto paths = array_words(command_line);
  if (!paths)
    return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!download_started_) {
    download_started_ = clock_();
    log("firmware download of ", download_version_, " started at ",
        settings_.firmware.download_speed_kib_per_second, " KiB/s");
  }
  std::int64_t total = 0;
  for (const auto& path : *paths)
    total += folder_kib(path).value_or(0);
  return CommandOutcome{
      std::to_string(total) + " K\n", Ending::close,
      "size sum of " + std::to_string(paths->size()) + " paths: " + std::to_string(total) + " K"};
}

std::optional<CommandOutcome> RoverModel::run_disk_usage(std::string_view command_line) {
  if (!command_line.starts_with("du "))
    return std::nullopt;
  auto tokens = split_shell_words(command_line);
  if (!tokens || tokens->size() != 3 || !(*tokens)[1].is_word("-s") ||
      (*tokens)[2].kind != ShellToken::Kind::word) {
    return std::nullopt;
  }
  const std::string& path = (*tokens)[2].text;
  std::lock_guard lock(mutex_);
  auto size = folder_kib(path);
  if (!size)
    return CommandOutcome{"", Ending::close, "du -s " + printable(path) + ": absent"};
  return CommandOutcome{std::to_string(*size) + "\t" + path + "\n", Ending::close,
                        "du -s " + printable(path) + ": " + std::to_string(*size)};
}

std::int64_t RoverModel::downloaded_kib() const {
  const auto& firmware = settings_.firmware;
  std::int64_t start = std::min(firmware.download_start_kib, kVersionFolderKib);
  if (!download_started_)
    return start;
  double seconds = std::chrono::duration<double>(clock_() - *download_started_).count();
  double grown = std::max(0.0, seconds) * firmware.download_speed_kib_per_second;
  return std::min<std::int64_t>(kVersionFolderKib, start + static_cast<std::int64_t>(grown));
}

bool RoverModel::download_complete() const {
  return downloaded_kib() >= kVersionFolderKib;
}

std::optional<std::int64_t> RoverModel::folder_kib(std::string_view raw_path) const {
  const std::string path = normalized_path(raw_path);
  for (const auto& folder : kFixedFolders) {
    if (path == folder.path)
      return folder.kib;
  }
  const auto& versions = settings_.firmware.versions;
  auto version_size = [&](const std::string& version) {
    return version == download_version_ ? downloaded_kib() : kVersionFolderKib;
  };
  const std::string kelti_artifacts = std::string(kArtifacts) + "/kelti";
  if (path == kelti_artifacts) {
    std::int64_t total = 0;
    for (const auto& version : versions)
      total += version_size(version);
    return total;
  }
  if (path.starts_with(kelti_artifacts + "/")) {
    std::string version = path.substr(kelti_artifacts.size() + 1);
    if (std::find(versions.begin(), versions.end(), version) == versions.end())
      return std::nullopt;
    return version_size(version);
  }
  if (path == std::string(kUnarchived) + "/kelti-baseline") {
    return download_complete() ? kUnpackedBaselineKibAfter : kUnpackedBaselineKibBefore;
  }
  const std::string kelti_unarchived = std::string(kUnarchived) + "/kelti/";
  if (path.starts_with(kelti_unarchived)) {
    std::string version = path.substr(kelti_unarchived.size());
    if (std::find(versions.begin(), versions.end(), version) == versions.end())
      return std::nullopt;
    if (version == download_version_ && !download_complete())
      return std::nullopt;
    return kUnpackedVersionKib;
  }
  return std::nullopt;
}

}  // namespace kelti::sim
