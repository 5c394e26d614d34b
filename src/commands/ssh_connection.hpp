// The commands that make and end the SSH connection (ssh_connect, disconnect_ssh) in the
// store they are given. The RAII owners of the library objects are in ssh/session.hpp.
#pragma once

#include <chrono>

#include "bridge/command.hpp"
#include "ssh/session_store.hpp"

namespace kelti {

bridge::Outcome ssh_connect(ssh::SessionStore& store, const bridge::Arguments& args);
bridge::Outcome disconnect_ssh(ssh::SessionStore& store, const bridge::Arguments& args);

// The bound on every blocking library operation of a session (30,000 ms), applied by the
// next ssh_connect. Only tests change it, to reach time-outs without waiting 30 s.
std::chrono::milliseconds session_timeout();
void set_session_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace kelti
