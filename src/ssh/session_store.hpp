// The SSH state that the commands share: one store per command table, handed to the SSH
// handlers when the table is made.
#pragma once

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
};

}  // namespace kelti::ssh
