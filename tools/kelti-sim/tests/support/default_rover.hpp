// What the simulator's rover prints with its default settings, for the model's tests and the
// process's tests alike: both must describe one rover, so its answers are written once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/rover_commands.hpp"

namespace kelti::sim::testing::default_rover {

inline const std::string identity = "KELTI-SIM-0001\n";
inline const std::string resources =
    "Total disk usage: 12G/57G\nCPU load (1 min average): 0.52\nMemory usage: 850Mi/3.8Gi\n";
// The same after a deep clean, which frees the recordings' and logs' disk space.
inline const std::string resources_after_deep_clean =
    "Total disk usage: 9.0G/57G\nCPU load (1 min average): 0.52\nMemory usage: 850Mi/3.8Gi\n";
inline const std::string route =
    "default via 192.168.8.1 dev eth0 proto static metric 100\n"
    "192.168.8.0/24 dev eth0 proto kernel scope link src 192.168.8.8 metric 100\n";
inline const std::string version_listing = "2.6.4\n2.10.0\n2.9.1\n";
inline const std::string firmware_version = "2.6.4\n";
// The default route once a Wi-Fi network is joined (the default gateway of a joined network).
inline const std::string joined_default_route = "default via 10.42.0.1 dev wlan0 metric 49";

// The version that downloads, and the unpacked folders' sizes before and after it completes.
inline const std::string download_version = "2.10.0";
inline const std::string unpacked_baseline_before =
    "20480\t/greengrass/v2/packages/artifacts-unarchived/kelti-baseline/\n";
inline const std::string unpacked_baseline_after =
    "120832\t/greengrass/v2/packages/artifacts-unarchived/kelti-baseline/\n";
inline const std::string unpacked_download_after =
    "148480\t/greengrass/v2/packages/artifacts-unarchived/kelti/2.10.0\n";
// The size sum over the five folders once the download is complete, in KiB.
inline constexpr long complete_size_sum_kib = 197980;

// Each of the console's fixed commands with the default rover's output, as it starts.
inline std::vector<std::pair<std::string, std::string>> fixed_command_outputs(
    const RoverCommands& commands) {
  return {
      {commands.thing_name, identity},
      {commands.serial_number, identity},
      {commands.resources, resources},
      {commands.route, route},
      {commands.version_listing, version_listing},
      {commands.firmware_version, firmware_version},
  };
}

}  // namespace kelti::sim::testing::default_rover
