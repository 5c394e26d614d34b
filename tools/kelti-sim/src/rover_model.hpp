// The rover's on-board computer as its shell answers the console's command lines: a small
// state (identity, disk, routes, firmware artefacts) and the output each command prints on
// standard output. Command lines it does not know print nothing, as a failing command would.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo_endpoints.hpp"
#include "known_networks.hpp"
#include "router_model.hpp"

namespace kelti::sim {

// Size of a complete firmware download summed over the five folders the console adds up.
inline constexpr std::int64_t kCompleteDownloadKib = 197980;

struct FirmwareSettings {
  std::vector<std::string> versions{"2.6.4", "2.10.0", "2.9.1"};
  std::string running_version = "2.6.4";
  std::string download_version;  // empty: the greatest of `versions`
  double download_speed_kib_per_second = 4096;
  std::int64_t download_start_kib = 0;
};

struct RoverSettings {
  std::string thing_name = "KELTI-SIM-0001";
  std::optional<std::string> serial_number;  // none: the same as the thing name
  KnownNetworks known_networks{{"KeltiYard", "yard-pass-1"}};
  std::string wifi_gateway = "10.42.0.1";
  std::vector<std::string> routes{
      "default via 192.168.8.1 dev eth0 proto static metric 100",
      "192.168.8.0/24 dev eth0 proto kernel scope link src 192.168.8.8 metric 100"};
  // Where the console's relay `echo '...' | nc HOST PORT` reaches the rover's router.
  std::string relay_host = kDemoRouterHost;
  int relay_port = kDemoRouterPort;
  FirmwareSettings firmware;
};

enum class Ending {
  close,      // the command ends after its output
  hold_open,  // the command prints its output, then never ends (a router that never closes)
};

struct CommandOutcome {
  std::string output;
  Ending ending = Ending::close;
  std::string summary;  // for the log; never holds a password
};

class RoverModel {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  RoverModel(
      RoverSettings settings, RouterModel& router,
      Clock clock = [] { return std::chrono::steady_clock::now(); });

  CommandOutcome run(std::string_view command_line);

  std::vector<std::string> routes() const;
  const std::string& download_version() const { return download_version_; }

 private:
  std::optional<CommandOutcome> run_fixed(std::string_view command_line);
  std::optional<CommandOutcome> run_relay(std::string_view command_line);
  std::optional<CommandOutcome> run_wifi_join(std::string_view command_line);
  std::optional<CommandOutcome> run_size_sum(std::string_view command_line);
  std::optional<CommandOutcome> run_disk_usage(std::string_view command_line);

  std::string resources() const;
  std::int64_t downloaded_kib() const;
  bool download_complete() const;
  std::optional<std::int64_t> folder_kib(std::string_view path) const;

  RoverSettings settings_;
  RouterModel& router_;
  Clock clock_;
  std::string download_version_;

  mutable std::mutex mutex_;
  std::vector<std::string> routes_;
  std::int64_t recordings_kib_;
  std::int64_t software_logs_kib_;
  std::int64_t ros_folder_kib_;
  std::optional<std::chrono::steady_clock::time_point> download_started_;
};

// Dotted version comparison: parts compared as numbers, a missing part counting as 0.
bool version_less(std::string_view left, std::string_view right);

}  // namespace kelti::sim
