#pragma once

#include <cstddef>

#include "bridge/command.hpp"

namespace kelti {

// The most standard output a remote command may give; more is refused, not held.
inline constexpr std::size_t kOutputLimit = std::size_t{256} << 20;

bridge::Outcome execute_ssh_command(const bridge::Arguments& args);

}  // namespace kelti
