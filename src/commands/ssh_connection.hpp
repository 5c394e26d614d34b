// The commands that make and end the SSH connection (ssh_connect, disconnect_ssh) in the
// store they are given, in the protocol's steps that ssh/session.hpp offers.
#pragma once

#include <chrono>
#include <memory>

#include "bridge/command.hpp"
#include "ssh/session_store.hpp"

namespace kelti {

// The session it makes bounds every blocking step by `session_timeout`.
bridge::Outcome ssh_connect(ssh::SessionStore& store, const bridge::Arguments& args,
                            std::chrono::milliseconds session_timeout);
// Taken and run at once.
bridge::Outcome disconnect_ssh(ssh::SessionStore& store, const bridge::Arguments& args);
// The handler of one disconnect_ssh call, made when the call is taken: from then on, a
// remote command called later finds no session until the disconnect has run and a connect
// has made a new one, and one called earlier never runs.
bridge::Handler disconnect_ssh_at_call(const std::shared_ptr<ssh::SessionStore>& store);

}  // namespace kelti
