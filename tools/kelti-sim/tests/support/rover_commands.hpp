// The command lines the console sends to the rover, read from the catalogue that the console's
// build writes out (console/src/rover/catalogue.ts), so that these tests exercise the very
// texts the console sends rather than a copy that could drift from them. Commands that hold a
// value exist for the catalogue's sample values only; asking for another value throws.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelti::sim::testing {

struct JoinSample {
  std::string name;
  std::string password;
  std::string command;
};

class RoverCommands {
 public:
  explicit RoverCommands(const std::string& catalogue_path);

  std::string thing_name;
  std::string serial_number;
  std::string resources;
  std::string deep_clean;
  std::string route;
  std::string version_listing;
  std::string firmware_version;
  std::string unpacked_baseline;

  // Every Wi-Fi join sample, shell syntax in names and passwords included.
  std::vector<JoinSample> join_samples;

  const std::string& join(std::string_view name, std::string_view password) const;
  // `target` unset: the size sum without the target folder.
  const std::string& size_sum(const std::optional<std::string>& target) const;
  const std::string& unpacked_target(std::string_view target) const;
  // The relay of a router request through the rover's shell.
  const std::string& relay(std::string_view request) const;

 private:
  std::map<std::optional<std::string>, std::string> size_sums_;
  std::map<std::string, std::string, std::less<>> unpacked_targets_;
  std::map<std::string, std::string, std::less<>> relays_;
};

// The catalogue of this build, read once.
const RoverCommands& rover_commands();

}  // namespace kelti::sim::testing
