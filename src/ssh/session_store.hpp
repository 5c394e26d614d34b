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
  // How many disconnect_ssh calls have been taken, counted when each is taken (on the thread
  // that takes the calls, in their order), not when it runs: a remote command that finds
  // the count changed between its call and its turn was called before a disconnect, and
  // ends as the one the disconnect interrupts does (not on whatever session the holder has
  // by then).
  std::atomic<std::uint64_t> disconnects{0};
  // How many of those have not yet released the session. While one has not, the session
  // held is being left: a remote command called after that disconnect, which may get its
  // turn first (the disconnect waits on its lane behind a router exchange, say), finds no
  // session rather than running on the one being left.
  std::atomic<std::uint64_t> disconnects_pending{0};

  void disconnect_taken() {
    // Pending first: whoever sees the count raised sees the disconnect pending too.
    disconnects_pending.fetch_add(1);
    disconnects.fetch_add(1);
  }
  void disconnect_ended() { disconnects_pending.fetch_sub(1); }
  // Whether a disconnect taken so far has not yet released the session.
  bool being_left() const { return disconnects_pending.load() != 0; }
};

}  // namespace kelti::ssh
