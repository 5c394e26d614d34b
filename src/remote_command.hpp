#pragma once

#include <cstddef>

#include "bridge/command.hpp"
#include "ssh/session_store.hpp"

namespace kelti {

// The most standard output a remote command may give; more is refused, not held.
inline constexpr std::size_t kOutputLimit = std::size_t{256} << 20;

bridge::Outcome execute_ssh_command(ssh::SessionStore& store, const bridge::Arguments& args);

}  // namespace kelti
