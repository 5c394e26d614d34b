// An SSH session and its channels, in the steps a client takes: open (the handshake), log
// in, open a channel, say goodbye. libssh2 is known only inside ssh/: its handles are
// owned here, so that every path releases them, and its calls stay in this folder.
#pragma once

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "net/tcp_connect.hpp"

// libssh2's handle types, declared as the library declares them, so that the callers of
// ssh/ need not include the library.
struct _LIBSSH2_SESSION;  // NOLINT(bugprone-reserved-identifier)
struct _LIBSSH2_CHANNEL;  // NOLINT(bugprone-reserved-identifier)

namespace kelti::ssh {

// One session in blocking mode and the TCP connection it runs on. Releasing it frees the
// library's session, then closes the socket. Nothing is sent on release: a polite goodbye
// is the caller's decision (say_goodbye).
class Session {
 public:
  // The SSH handshake over `connection`. Every blocking step of the session is bounded by
  // `timeout` from the start: a peer that accepts TCP but never speaks SSH would otherwise
  // hold the caller forever. Fails with the library's text ("[Session(-13)] ...").
  static Result<std::shared_ptr<Session>> open(net::Connection connection,
                                               std::chrono::milliseconds timeout);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Password authentication. A NUL character in either text is refused before anything is
  // sent; a password the server does not take fails with the library's text.
  Done log_in(const std::string& username, const std::string& password);
  // The library goes on calling a session authenticated after its connection has gone:
  // connection_open tells that apart.
  bool authenticated() const;
  // The bound on every blocking step, and on a remote command's silence.
  std::chrono::milliseconds timeout() const { return timeout_; }
  // Tells the server that the user closed the session. Nothing is said on a session that
  // never logged in or was interrupted (it has no socket left to say it on).
  Done say_goodbye();

  const asio::ip::tcp::endpoint& peer() const { return connection_.peer; }

  // Shuts the connection's socket in both directions, from any thread, while another thread
  // may be inside the library with it: every wait on the socket ends at once and every
  // later operation of the session fails. The session is useless from then on.
  void interrupt();
  bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

  // Whether the connection may still carry the session, asked of the socket without
  // waiting: false once the peer has closed or reset it, or the socket holds an error. A
  // peer that vanished without a word (a cable pulled) still looks open here; only a wait
  // would tell.
  bool connection_open() const;

  // For the rest of ssh/: the library's handle, the socket it works on, and the text of a
  // library error code as this session reports it.
  _LIBSSH2_SESSION* native() const { return session_; }
  asio::ip::tcp::socket::native_handle_type socket() const { return socket_; }
  std::string error_text(int code) const;

 private:
  Session(net::Connection connection, _LIBSSH2_SESSION* session, std::chrono::milliseconds timeout);

  net::Connection connection_;
  // The socket's handle, read without touching the socket object from other threads.
  const asio::ip::tcp::socket::native_handle_type socket_;
  _LIBSSH2_SESSION* session_;
  const std::chrono::milliseconds timeout_;
  std::atomic<bool> interrupted_{false};
};

// What becomes of a channel's standard error: read with standard output as one stream, or
// dropped as it arrives. Never left queued: libssh2 1.10 then never reports end of file (a
// read loop spins) and, past the receive window, stalls the channel for good.
enum class ErrorStream { Merged, Ignored };

// One channel of type "session", with a receive window of 2 MiB and packets of 32 KiB. It
// keeps its session (and so the connection) alive: the channel is always freed before the
// session it belongs to.
class Channel {
 public:
  static Result<std::unique_ptr<Channel>> open(std::shared_ptr<Session> session,
                                               ErrorStream error_stream);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  _LIBSSH2_CHANNEL* native() const { return channel_; }
  Session& session() const { return *session_; }

 private:
  Channel(std::shared_ptr<Session> session, _LIBSSH2_CHANNEL* channel);

  std::shared_ptr<Session> session_;
  _LIBSSH2_CHANNEL* channel_;
};

}  // namespace kelti::ssh
