// The console's command lines, as its pages send them to the rover.
#pragma once

#include <optional>
#include <string>

#include "support/shell_quote.hpp"

namespace kelti::sim::testing {

// awk splits the line at the colon, blank and opening quote, so its second field is the value with
// the closing quote still attached. tr then removes that quote.
inline const std::string thing_name_command =
    "sudo awk -F': \"' '/thingName:/{print $2}' /greengrass/v2/config/effectiveConfig.yaml | tr -d "
    "'\"'\n";
inline const std::string serial_number_command = "cat /home/firefly/.ros/sn.txt";
inline const std::string resources_command =
    "df -h --total | grep 'total' | awk '{print \"Total disk usage: \"$3\"/\"$2}' && cat "
    "/proc/loadavg | awk '{print \"CPU load (1 min average): \"$1}' && free -h | grep 'Mem:' | awk "
    "'{print \"Memory usage: \"$3\"/\"$2}'";
// The single ampersands put the first two deletions in the background, so the command can return
// before they finish.
inline const std::string deep_clean_command =
    "\nsudo find /userdata -type f -name \"*.avi\" -print0  | xargs -0 sudo  rm -rf &  sudo rm -rf "
    "/root/firefly/tidemax/log & sudo rm -rf /root/firefly/.ros\n";
inline const std::string listing_command = "ls /greengrass/v2/packages/artifacts/kelti";
// The first grep cuts out text such as kelti/2.6.4, and the second keeps 2.6.4 from it.
inline const std::string firmware_version_command =
    "docker inspect tidemax | grep -o \"kelti/[0-9.]*[0-9]\" | grep -o \"[0-9.]*[0-9]\"";

// Join first; only then replace the default routes; finally print the route through wlan0.
inline std::string join_command(const std::string& name, const std::string& password) {
  // The gateway is read before the default routes are deleted, because deleting them would remove
  // the line it comes from. A failed deletion exits, so the loop cannot spin forever.
  return "sudo nmcli dev wifi connect " + shell_quote(name) + " password " + shell_quote(password) +
         " ifname wlan0 && gw=$(ip route show dev wlan0 | awk '/default/ {print $3; exit}') && "
         "while ip route | grep -q '^default'; do sudo ip route del default || exit 1; done && "
         "sudo ip route add default via \"$gw\" dev wlan0 metric 49 && "
         "sudo nmcli connection modify " +
         shell_quote(name) + " ipv4.route-metric 49 && ip route show default dev wlan0";
}

inline const std::string artifacts = "/greengrass/v2/packages/artifacts";

// The size sum over the five folders; the target folder is left out while the target is unset.
inline std::string size_sum_command(const std::optional<std::string>& target) {
  // The leading blank belongs to the optional word, so an unset target leaves no empty array
  // entry.
  std::string target_word =
      target ? " " + shell_quote(artifacts + "/kelti/" + *target) : std::string();
  // Needs a shell with arrays, such as bash. Folders that do not exist are skipped and count as
  // zero. For the others, the last line of du holds the total in KiB.
  return "total=0; paths=(" + shell_quote(artifacts + "/aws.greengrass.Nucleus/2.11.2") +
         target_word + " " + shell_quote(artifacts + "/aws.greengrass.SecureTunneling/1.0.18") +
         " " + shell_quote(artifacts + "/kelti-baseline/1.0.0") +
         " '/root'); for p in \"${paths[@]}\"; do if [ -e \"$p\" ]; then "
         "s=$(du -cks \"$p\" | tail -n 1 | cut -f 1); total=$((total + s)); fi; done; "
         "echo \"$total K\"";
}

inline const std::string unpacked_baseline_command =
    "du -s /greengrass/v2/packages/artifacts-unarchived/kelti-baseline/";
inline std::string unpacked_target_command(const std::string& version) {
  return "du -s " + shell_quote("/greengrass/v2/packages/artifacts-unarchived/kelti/" + version);
}

// The request goes between single quotes as it is, so it must contain none itself. echo adds a
// line feed after it.
inline std::string relay_command(const std::string& request, int port = 22220) {
  return "echo '" + request + "' | nc 127.0.0.1 " + std::to_string(port);
}

}  // namespace kelti::sim::testing
