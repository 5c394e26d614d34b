#include "commands/remote_command.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "ssh/exec.hpp"
#include "ssh/session.hpp"

namespace kelti {

namespace {

using bridge::Outcome;

std::atomic<long long> command_time_limit_ms{std::chrono::milliseconds(kCommandTimeLimit).count()};

Outcome execute(ssh::SessionStore& store, const std::string& command,
                std::uint64_t disconnects_at_call) {
  auto& sessions = store.SSH_SESSION;
  std::lock_guard session_lock(sessions.lock);
  if (store.disconnects.load() != disconnects_at_call)
    return Outcome::rejection(std::string(kEndedByDisconnectText));
  if (!sessions.session)
    return Outcome::rejection("SSH session not initialized");
  if (!libssh2_userauth_authenticated(sessions.session->get()))
    return Outcome::rejection("SSH session not authenticated");
  const ssh::CommandLimits limits{
      kOutputLimit, std::chrono::milliseconds(libssh2_session_get_timeout(sessions.session->get())),
      std::chrono::milliseconds(command_time_limit_ms.load())};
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
                                    std::uint64_t disconnects_at_call) {
  try {
    return execute(store, args.string("command"), disconnects_at_call);
  } catch (const std::exception& error) {
    // Only resource exhaustion gets here (an output too large to hold, for one).
    return Outcome::rejection(std::string("SSH command failed: ") + error.what());
  }
}

bridge::Outcome execute_ssh_command(ssh::SessionStore& store, const bridge::Arguments& args) {
  return execute_ssh_command(store, args, store.disconnects.load());
}

bridge::Handler execute_ssh_command_at_call(const std::shared_ptr<ssh::SessionStore>& store) {
  return [store, disconnects_at_call = store->disconnects.load()](const bridge::Arguments& args) {
    return execute_ssh_command(*store, args, disconnects_at_call);
  };
}

void set_command_time_limit_for_tests(std::chrono::milliseconds limit) {
  command_time_limit_ms.store(limit.count());
}

}  // namespace kelti
