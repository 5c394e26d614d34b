/*
 * Loads the console's command lines from a JSON catalogue and hands them out by the values they
 * were made for. The constructor copies the fixed commands into fields and the others into a list
 * and maps, and the lookup methods then return references into those. A value without a sample
 * throws with a hint on where to add it, so a test cannot run a made-up command.
 */
#include "support/rover_commands.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kelti::sim::testing {
namespace {

using Json = nlohmann::json;

[[noreturn]] void missing_sample(std::string_view kind, std::string_view value) {
  throw std::out_of_range("the console's rover command catalogue has no " + std::string(kind) +
                          " sample for \"" + std::string(value) +
                          "\"; add it in console/src/rover/catalogue.ts");
}

// The key and its printable form are separate parameters because an optional target cannot be
// printed directly.
template <typename Map, typename Key>
const std::string& sample(const Map& samples, const Key& key, std::string_view kind,
                          std::string_view shown) {
  auto found = samples.find(key);
  if (found == samples.end())
    missing_sample(kind, shown);
  return found->second;
}

}  // namespace

RoverCommands::RoverCommands(const std::string& catalogue_path) {
  std::ifstream file(catalogue_path);
  if (!file)
    throw std::runtime_error("cannot read the rover command catalogue " + catalogue_path +
                             " (the console build writes it)");
  const Json catalogue = Json::parse(file);
  // at() throws on a missing key, so an incomplete catalogue fails while loading.
  const Json& fixed = catalogue.at("fixed");
  thing_name = fixed.at("thing_name");
  serial_number = fixed.at("serial_number");
  resources = fixed.at("resources");
  deep_clean = fixed.at("deep_clean");
  route = fixed.at("route");
  version_listing = fixed.at("version_listing");
  firmware_version = fixed.at("firmware_version");
  unpacked_baseline = fixed.at("unpacked_baseline");
  for (const Json& entry : catalogue.at("wifi_join"))
    join_samples.push_back({entry.at("name"), entry.at("password"), entry.at("command")});
  for (const Json& entry : catalogue.at("size_sum")) {
    // A null target stays an empty optional, a map key distinct from every string.
    std::optional<std::string> target;
    if (!entry.at("target").is_null())
      target = entry.at("target").get<std::string>();
    size_sums_.emplace(target, entry.at("command"));
  }
  for (const Json& entry : catalogue.at("unpacked_target"))
    unpacked_targets_.emplace(entry.at("target"), entry.at("command"));
  for (const Json& entry : catalogue.at("relay"))
    relays_.emplace(entry.at("request"), entry.at("command"));
}

const std::string& RoverCommands::join(std::string_view name, std::string_view password) const {
  for (const auto& sample : join_samples) {
    if (sample.name == name && sample.password == password)
      return sample.command;
  }
  // The quotes in the middle complete those the message puts around its value, giving "name" /
  // "password".
  missing_sample("Wi-Fi join", std::string(name) + "\" / \"" + std::string(password));
}

const std::string& RoverCommands::size_sum(const std::optional<std::string>& target) const {
  return sample(size_sums_, target, "size sum", target.value_or("(unset)"));
}

const std::string& RoverCommands::unpacked_target(std::string_view target) const {
  return sample(unpacked_targets_, target, "unpacked target", target);
}

const std::string& RoverCommands::relay(std::string_view request) const {
  return sample(relays_, request, "relay", request);
}

const RoverCommands& rover_commands() {
  // Built on the first call and kept until the program ends, so references into it stay valid
  // throughout the tests.
  static const RoverCommands commands(KELTI_ROVER_COMMANDS_PATH);
  return commands;
}

}  // namespace kelti::sim::testing
