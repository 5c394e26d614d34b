#pragma once

#include "bridge/command.hpp"

namespace kelti {

bridge::Outcome get_wifi_networks(const bridge::Arguments& args);
bridge::Outcome test_long_run(const bridge::Arguments& args);

}  // namespace kelti
