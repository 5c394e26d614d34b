#include "commands/remote_command.hpp"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "ssh/exec.hpp"
#include "ssh/session.hpp"

namespace kelti {

namespace {

using bridge::Outcome;

Outcome execute(ssh::SessionStore& store, const std::string& command,
                std::chrono::milliseconds time_limit, std::uint64_t disconnects_at_call) {
  auto& sessions = store.SSH_SESSION;
  std::lock_guard session_lock(sessions.lock);
  if (store.disconnects.load() != disconnects_at_call)
    return Outcome::rejection(std::string(kEndedByDisconnectText));
  // Called after a disconnect that has not had its turn yet: the session held is the one
  // being left.
  if (!sessions.session || store.being_left())
    return Outcome::rejection("SSH session not initialized");
  if (!sessions.session->authenticated())
    return Outcome::rejection("SSH session not authenticated");
  const ssh::RunLimits limits{kOutputLimit, sessions.session->timeout(), time_limit};
  // The channel is freed inside, before the lock is released and the next command starts.
  auto ran = ssh::run_command(sessions.session, command, limits);
  if (!ran) {
    // Whatever the library made of the shut socket, the cause is the disconnect.
    if (sessions.session->interrupted())
      return Outcome::rejection(std::string(kEndedByDisconnectText));
    return Outcome::rejection(ran.error());
  }
  return Outcome::success(std::move(ran).value());
}

}  // namespace

bridge::Outcome execute_ssh_command(ssh::SessionStore& store, const bridge::Arguments& args,
                                    std::chrono::milliseconds time_limit,
                                    std::uint64_t disconnects_at_call) {
  try {
    return execute(store, args.string("command"), time_limit, disconnects_at_call);
  } catch (const std::exception& error) {
    // Only resource exhaustion gets here (an output too large to hold, for one).
    return Outcome::rejection(std::string("SSH command failed: ") + error.what());
  }
}

bridge::Outcome execute_ssh_command(ssh::SessionStore& store, const bridge::Arguments& args,
                                    std::chrono::milliseconds time_limit) {
  return execute_ssh_command(store, args, time_limit, store.disconnects.load());
}

bridge::Handler execute_ssh_command_at_call(const std::shared_ptr<ssh::SessionStore>& store,
                                            std::chrono::milliseconds time_limit) {
  return [store, time_limit,
          disconnects_at_call = store->disconnects.load()](const bridge::Arguments& args) {
    return execute_ssh_command(*store, args, time_limit, disconnects_at_call);
  };
}

}  // namespace kelti
