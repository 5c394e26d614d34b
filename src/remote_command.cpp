#include "remote_command.hpp"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "ssh/exec.hpp"
#include "ssh/session.hpp"

namespace kelti {

namespace {

using bridge::Outcome;

Outcome execute(ssh::SessionStore& store, const std::string& command) {
  auto& sessions = store.SSH_SESSION;
  std::lock_guard session_lock(sessions.lock);
  if (!sessions.session)
    return Outcome::rejection("SSH session not initialized");
  if (!libssh2_userauth_authenticated(sessions.session->get()))
    return Outcome::rejection("SSH session not authenticated");
  // The channel is freed inside, before the lock is released and the next command starts.
  auto ran = ssh::run_command(sessions.session, command, kOutputLimit);
  if (auto* refusal = std::get_if<std::string>(&ran))
    return Outcome::rejection(std::move(*refusal));
  return Outcome::success(std::get<bridge::TextBlocks>(std::move(ran)));
}

}  // namespace

bridge::Outcome execute_ssh_command(ssh::SessionStore& store, const bridge::Arguments& args) {
  try {
    return execute(store, args.string("command"));
  } catch (const std::exception& error) {
    // Only resource exhaustion gets here (an output too large to hold, for one).
    return Outcome::rejection(std::string("SSH command failed: ") + error.what());
  }
}

}  // namespace kelti
