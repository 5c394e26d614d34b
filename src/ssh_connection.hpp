// The commands that make and end the SSH connection (ssh_connect, disconnect_ssh), and the
// process-wide holders they fill. The RAII owners of the library objects are in ssh/session.hpp.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "bridge/command.hpp"
#include "ssh/fifo_mutex.hpp"
#include "ssh/session.hpp"

namespace kelti {

// SSH_SESSION: the one authenticated session of the process, or nothing. Every command
// that touches it holds its lock for the whole run; waiters are served in arrival order.
struct SessionHolder {
  ssh::FifoMutex lock;
  std::shared_ptr<ssh::Session> session;
};

// SSH_CHANNEL: the channel opened by the last connect. Taken only while SSH_SESSION's lock
// is held, and released first.
struct ChannelHolder {
  std::mutex lock;
  std::unique_ptr<ssh::Channel> channel;
};

SessionHolder& SSH_SESSION();
ChannelHolder& SSH_CHANNEL();

bridge::Outcome ssh_connect(const bridge::Arguments& args);
bridge::Outcome disconnect_ssh(const bridge::Arguments& args);

// The bound on every blocking library operation of a session (30,000 ms), applied by the
// next ssh_connect. Only tests change it, to reach time-outs without waiting 30 s.
std::chrono::milliseconds session_timeout();
void set_session_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace kelti
