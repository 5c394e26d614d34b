// The SSH state that the commands share: one store per command table, handed to the SSH
// handlers when the table is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ssh/fifo_mutex.hpp"
#include "ssh/session.hpp"

namespace kelti::ssh {

// The one authenticated session, or nothing. Every command that touches it holds its lock
// for the whole run; waiters are served in arrival order.
struct SessionHolder {
  FifoMutex lock;
  std::shared_ptr<Session> session;

  // The same session, reachable without `lock`: disconnect_ssh ends a command that holds
  // the lock through it instead of waiting behind the command. Set and cleared together
  // with `session`.
  std::mutex in_use_lock;
  std::shared_ptr<Session> in_use;

  void store(std::shared_ptr<Session> next) {
    std::lock_guard guard(in_use_lock);
    in_use = next;
    session = std::move(next);
  }
  std::shared_ptr<Session> take() {
    std::lock_guard guard(in_use_lock);
    in_use.reset();
    return std::move(session);
  }
  // Interrupts the session in use, if there is one.
  void interrupt() {
    std::lock_guard guard(in_use_lock);
    if (in_use)
      in_use->interrupt();
  }
  // Whether a session is held, asked without `lock`.
  bool holds_session() {
    std::lock_guard guard(in_use_lock);
    return in_use != nullptr;
  }
};

// The channel opened by the last connect. Taken only while the session's lock is held, and
// released first.
struct ChannelHolder {
  std::mutex lock;
  std::unique_ptr<Channel> channel;
};

struct SessionStore {
  SessionHolder SSH_SESSION;
  // Declared after the session so that it is released first.
  ChannelHolder SSH_CHANNEL;
  // How many sessions disconnect_ssh has ended, counted as it begins: a remote command that
  // finds the count changed between its call and its turn was queued behind a disconnect,
  // and ends as the one the disconnect interrupted does (not on whatever session the
  // holder has by then).
  std::atomic<std::uint64_t> disconnects{0};
};

}  // namespace kelti::ssh
