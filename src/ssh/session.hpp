// Owners of libssh2 sessions and channels, so that every path releases them.
#pragma once

#include <libssh2.h>

#include <atomic>
#include <memory>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "net/tcp_connect.hpp"

namespace kelti::ssh {

// One libssh2 session in blocking mode and the TCP connection it runs on. Releasing it
// frees the library's session, then closes the socket. Nothing is sent on release: a
// polite goodbye is the caller's decision.
class Session {
 public:
  static Result<std::shared_ptr<Session>> open(net::Connection connection);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  LIBSSH2_SESSION* get() const { return session_; }
  libssh2_socket_t socket() const { return socket_; }
  const asio::ip::tcp::endpoint& peer() const { return connection_.peer; }
  std::string error_text(int code) const;

  // Shuts the connection's socket in both directions, from any thread, while another thread
  // may be inside the library with it: every wait on the socket ends at once and every
  // later operation of the session fails. The session is useless from then on.
  void interrupt();
  bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

  // Whether the connection may still carry the session, asked of the socket without
  // waiting: false once the peer has closed or reset it, or the socket holds an error. The
  // library keeps reporting such a session authenticated. A peer that vanished without a
  // word (a cable pulled) still looks open here; only a wait would tell.
  bool connection_open() const;

 private:
  Session(net::Connection connection, LIBSSH2_SESSION* session);

  net::Connection connection_;
  // The socket's handle, read without touching the socket object from other threads.
  const libssh2_socket_t socket_;
  LIBSSH2_SESSION* session_;
  std::atomic<bool> interrupted_{false};
};

// One channel of a session. It keeps its session (and so the connection) alive: the
// channel is always freed before the session it belongs to.
class Channel {
 public:
  // A channel of type "session" with the given receive window and packet size.
  static Result<std::unique_ptr<Channel>> open(std::shared_ptr<Session> session,
                                               unsigned int window_size, unsigned int packet_size);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  LIBSSH2_CHANNEL* get() const { return channel_; }
  Session& session() const { return *session_; }

 private:
  Channel(std::shared_ptr<Session> session, LIBSSH2_CHANNEL* channel);

  std::shared_ptr<Session> session_;
  LIBSSH2_CHANNEL* channel_;
};

}  // namespace kelti::ssh
