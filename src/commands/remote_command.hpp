#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "bridge/command.hpp"
#include "ssh/session_store.hpp"

namespace kelti {

// The most standard output a remote command may give; more is refused, not held.
inline constexpr std::size_t kOutputLimit = std::size_t{256} << 20;

// The longest a remote command may run. The console's slowest real commands (a deep clean,
// a firmware folder's size) take well under a minute; a command past this holds the
// session, and every call queued behind it, for nothing.
inline constexpr std::chrono::minutes kCommandTimeLimit{10};

// The answer of a command that disconnect_ssh ended, running or queued behind one that was.
inline constexpr std::string_view kEndedByDisconnectText =
    "Command ended: the SSH session was disconnected";

// A command that runs past `time_limit` is ended. One ended by disconnect_ssh answers
// kEndedByDisconnectText: the one running, and every one called before the disconnect was
// taken that had not had its turn yet. One called after a disconnect finds no session until
// that disconnect has run and a connect has made a new one. `disconnects_at_call` is
// store.disconnects as it was when the command was called.
bridge::Outcome execute_ssh_command(ssh::SessionStore& store, const bridge::Arguments& args,
                                    std::chrono::milliseconds time_limit,
                                    std::uint64_t disconnects_at_call);
// Called and run at once.
bridge::Outcome execute_ssh_command(ssh::SessionStore& store, const bridge::Arguments& args,
                                    std::chrono::milliseconds time_limit);
// The handler of one call, made when the call is taken.
bridge::Handler execute_ssh_command_at_call(const std::shared_ptr<ssh::SessionStore>& store,
                                            std::chrono::milliseconds time_limit);

}  // namespace kelti
