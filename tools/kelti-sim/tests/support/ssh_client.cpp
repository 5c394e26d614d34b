/*
 * Talks to the simulator's two ports from the test side: SSH through libssh2, and raw bytes over
 * plain TCP. An SshClient holds one socket and one session, set up in its constructor, and run
 * opens a fresh channel on that session for each command while an idle channel may stay open
 * beside it. SSH failures are kept as text for the caller to check, whereas exchange throws when
 * it cannot connect or send.
 */
#include "support/ssh_client.hpp"

#include <arpa/inet.h>
#include <libssh2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelti::sim::testing {
namespace {

int connect_loopback(int port) {
  int socket_handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_handle < 0)
    return -1;
  int on = 1;
  // Sends small writes at once; otherwise the kernel could hold back a short piece until earlier
  // data is acknowledged and join it to the next.
  setsockopt(socket_handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket_handle);
    return -1;
  }
  return socket_handle;
}

// Turns each three bytes into four characters and leaves a shorter tail without '='. A 32-byte
// hash makes ten full groups and two spare bytes: 40 + 3 = 43 characters.
std::string base64_unpadded(const unsigned char* data, size_t length) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t index = 0; index < length; index += 3) {
    unsigned value = data[index] << 16;
    if (index + 1 < length)
      value |= data[index + 1] << 8;
    if (index + 2 < length)
      value |= data[index + 2];
    text += alphabet[(value >> 18) & 63];
    text += alphabet[(value >> 12) & 63];
    if (index + 1 < length)
      text += alphabet[(value >> 6) & 63];
    if (index + 2 < length)
      text += alphabet[value & 63];
  }
  return text;
}

}  // namespace

// Keeps libssh2 types out of the header. A null member means that step was not reached, and the
// destructor tests for it.
struct SshClient::Handles {
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_CHANNEL* idle_channel = nullptr;
};

SshClient::SshClient(int port, const std::string& user, const std::string& password,
                     std::chrono::milliseconds time_limit)
    : handles_(std::make_unique<Handles>()) {
  static std::once_flag library;
  // libssh2_init is not thread-safe, so clients built on several threads share one guarded call.
  std::call_once(library, [] { libssh2_init(0); });
  socket_ = connect_loopback(port);
  if (socket_ < 0) {
    failure_ = "cannot connect";
    return;
  }
  handles_->session = libssh2_session_init();
  libssh2_session_set_blocking(handles_->session, 1);
  // The limit applies to each blocking libssh2 call, not to the whole connection.
  libssh2_session_set_timeout(handles_->session, static_cast<long>(time_limit.count()));
  if (libssh2_session_handshake(handles_->session, socket_) != 0) {
    failure_ = "handshake: " + last_error();
    return;
  }
  // A refused login leaves the session in place, so the host key fingerprint can still be read.
  if (libssh2_userauth_password(handles_->session, user.c_str(), password.c_str()) != 0) {
    failure_ = "authentication: " + last_error();
  }
}

SshClient::~SshClient() {
  // The order matters: the channel belongs to the session, and the disconnect message still needs
  // the open socket.
  if (handles_->idle_channel != nullptr)
    libssh2_channel_free(handles_->idle_channel);
  if (handles_->session != nullptr) {
    // Replaces the caller's limit, so a silent server cannot hold up the disconnect for long.
    libssh2_session_set_timeout(handles_->session, 2000);
    libssh2_session_disconnect(handles_->session, "Closed by user");
    libssh2_session_free(handles_->session);
  }
  if (socket_ >= 0)
    close(socket_);
}

// Needs a session, so it must not be called after a failed TCP connect. The message stays owned by
// libssh2 and is not freed here.
std::string SshClient::last_error() const {
  char* message = nullptr;
  int code = libssh2_session_last_error(handles_->session, &message, nullptr, 0);
  return "(" + std::to_string(code) + ") " + (message != nullptr ? message : "");
}

std::string SshClient::host_key_fingerprint() const {
  const char* hash = libssh2_hostkey_hash(handles_->session, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (hash == nullptr)
    return {};
  // The hash is raw bytes that may include zeros, so its length is given as 32 and not measured.
  return "SHA256:" + base64_unpadded(reinterpret_cast<const unsigned char*>(hash), 32);
}

bool SshClient::open_idle_channel() {
  handles_->idle_channel = libssh2_channel_open_session(handles_->session);
  return handles_->idle_channel != nullptr;
}

std::string SshClient::close_idle_channel() {
  LIBSSH2_CHANNEL* channel = handles_->idle_channel;
  // Cleared first so that the destructor does not free the same channel again.
  handles_->idle_channel = nullptr;
  if (channel == nullptr)
    return "no idle channel";
  std::string failure;
  if (libssh2_channel_close(channel) != 0 || libssh2_channel_wait_closed(channel) != 0) {
    // Taken before the channel is freed, since later libssh2 calls can replace the session's last
    // error.
    failure = last_error();
  }
  libssh2_channel_free(channel);
  return failure;
}

// A command that ends with a nonzero status is not a failure here: failure stays empty and
// exit_status carries the number. After a read error, the output received so far is kept.
CommandResult SshClient::run(const std::string& command) {
  CommandResult result;
  LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(handles_->session);
  if (channel == nullptr) {
    result.failure = "open channel: " + last_error();
    return result;
  }
  if (libssh2_channel_exec(channel, command.c_str()) != 0) {
    result.failure = "exec: " + last_error();
    libssh2_channel_free(channel);
    return result;
  }
  char buffer[16384];
  for (;;) {
    ssize_t got = libssh2_channel_read(channel, buffer, sizeof buffer);
    if (got > 0) {
      result.output.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      // On a blocking session, zero means end of file; a timeout comes back as a negative number.
      break;
    } else {
      result.failure = "read: " + last_error();
      libssh2_channel_free(channel);
      return result;
    }
  }
  for (;;) {
    ssize_t got = libssh2_channel_read_stderr(channel, buffer, sizeof buffer);
    if (got <= 0)
      break;
    result.errors.append(buffer, static_cast<size_t>(got));
  }
  libssh2_channel_close(channel);
  // The exit status arrives as a message of its own, so it is read only after waiting for the
  // server's close.
  libssh2_channel_wait_closed(channel);
  result.exit_status = libssh2_channel_get_exit_status(channel);
  libssh2_channel_free(channel);
  return result;
}

Exchange exchange(int port, const std::vector<std::string>& pieces,
                  std::chrono::milliseconds limit) {
  Exchange result;
  int socket_handle = connect_loopback(port);
  if (socket_handle < 0)
    throw std::runtime_error("cannot reach the router port");
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    // The pause makes it likely that the server receives the pieces in separate reads.
    if (index > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string& piece = pieces[index];
    // With MSG_NOSIGNAL, a closed connection makes send fail instead of killing the test process
    // with SIGPIPE.
    if (send(socket_handle, piece.data(), piece.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(piece.size())) {
      close(socket_handle);
      throw std::runtime_error("cannot send the request");
    }
  }
  // The limit starts after the last piece, so three pieces add 200 ms of pauses on top of it.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0)
      break;
    pollfd descriptor{socket_handle, POLLIN, 0};
    // A timeout or an interrupted wait goes back to the remaining-time test, which ends the loop
    // and returns the partial reply with closed_by_router false.
    if (poll(&descriptor, 1, static_cast<int>(left)) <= 0)
      continue;
    char chunk[4096];
    ssize_t got = recv(socket_handle, chunk, sizeof chunk, 0);
    // A reset connection counts as closed, just like an orderly end.
    if (got <= 0) {
      result.closed_by_router = true;
      break;
    }
    result.reply.append(chunk, static_cast<size_t>(got));
  }
  close(socket_handle);
  return result;
}

}  // namespace kelti::sim::testing
