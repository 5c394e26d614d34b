// The commands that make and end the SSH connection (ssh_connect, disconnect_ssh) in the
// store they are given, in the protocol's steps that ssh/session.hpp offers.
#pragma once

#include <chrono>

#include "bridge/command.hpp"
#include "ssh/session_store.hpp"

namespace kelti {

// The session it makes bounds every blocking step by `session_timeout`.
bridge::Outcome ssh_connect(ssh::SessionStore& store, const bridge::Arguments& args,
                            std::chrono::milliseconds session_timeout);
bridge::Outcome disconnect_ssh(ssh::SessionStore& store, const bridge::Arguments& args);

}  // namespace kelti
