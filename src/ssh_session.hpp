#pragma once

#include "bridge/command.hpp"

namespace kelti {

bridge::Outcome ssh_connect(const bridge::Arguments& args);
bridge::Outcome disconnect_ssh(const bridge::Arguments& args);

}  // namespace kelti
