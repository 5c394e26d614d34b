#pragma once

#include "bridge/command.hpp"

namespace kelti {

bridge::Outcome execute_ssh_command(const bridge::Arguments& args);

}  // namespace kelti
