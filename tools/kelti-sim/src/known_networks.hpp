// Wi-Fi networks that exist around the simulated yard: the rover can join them and the base
// station's router can use them as its uplink.
#pragma once

#include <string>
#include <vector>

namespace kelti::sim {

struct KnownNetwork {
  std::string name;
  std::string password;
  bool operator==(const KnownNetwork&) const = default;
};

using KnownNetworks = std::vector<KnownNetwork>;

inline bool accepts(const KnownNetworks& networks, const std::string& name,
                    const std::string& password) {
  for (const auto& network : networks) {
    if (network.name == name && network.password == password)
      return true;
  }
  return false;
}

}  // namespace kelti::sim
