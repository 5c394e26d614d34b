#include "ssh/session.hpp"

#include <libssh2.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include "ssh/library.hpp"

namespace kelti::ssh {
namespace {

constexpr int kDisconnectByApplication = 11;

}  // namespace

Result<std::shared_ptr<Session>> Session::open(net::Connection connection,
                                               std::chrono::milliseconds timeout) {
  start_library();
  LIBSSH2_SESSION* native = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (native == nullptr) {
    // The socket closes with `connection` on the way out.
    return fail(library_error_text(nullptr, LIBSSH2_ERROR_ALLOC));
  }
  std::shared_ptr<Session> session(new Session(std::move(connection), native, timeout));
  libssh2_session_set_blocking(native, 1);
  libssh2_session_set_timeout(native, static_cast<long>(timeout.count()));
  if (int rc = libssh2_session_handshake(native, session->socket()); rc != 0)
    return fail(session->error_text(rc));
  return session;
}

Session::Session(net::Connection connection, LIBSSH2_SESSION* session,
                 std::chrono::milliseconds timeout)
    : connection_(std::move(connection)),
      socket_(connection_.socket.native_handle()),
      session_(session),
      timeout_(timeout) {}

Session::~Session() {
  libssh2_session_free(session_);
  std::error_code ignored;
  connection_.socket.close(ignored);
}

Done Session::log_in(const std::string& username, const std::string& password) {
  if (contains_nul(username) || contains_nul(password))
    return fail(nul_byte_text());
  if (int rc = libssh2_userauth_password_ex(
          session_, username.data(), static_cast<unsigned int>(username.size()), password.data(),
          static_cast<unsigned int>(password.size()), nullptr);
      rc != 0) {
    return fail(error_text(rc));
  }
  if (!authenticated())
    return fail("SSH Authentication failed");
  return {};
}

bool Session::authenticated() const {
  return libssh2_userauth_authenticated(session_) != 0;
}

Done Session::say_goodbye() {
  if (interrupted() || !authenticated())
    return {};
  if (int rc =
          libssh2_session_disconnect_ex(session_, kDisconnectByApplication, "Closed by user", "");
      rc != 0) {
    return fail(error_text(rc));
  }
  return {};
}

void Session::interrupt() {
  interrupted_.store(true, std::memory_order_release);
#ifdef _WIN32
  ::shutdown(socket_, SD_BOTH);
#else
  ::shutdown(socket_, SHUT_RDWR);
#endif
}

bool Session::connection_open() const {
  if (interrupted())
    return false;
  int error = 0;
#ifdef _WIN32
  int length = sizeof error;
  if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
      error != 0) {
    return false;
  }
  WSAPOLLFD entry{socket_, POLLRDNORM, 0};
  const int ready = ::WSAPoll(&entry, 1, 0);
  constexpr short kGone = POLLERR | POLLHUP | POLLNVAL;
#else
  socklen_t length = sizeof error;
  if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    return false;
  // POLLRDHUP: the peer's end of stream even behind bytes that nobody has read yet.
  pollfd entry{socket_, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  constexpr short kGone = POLLERR | POLLHUP | POLLNVAL | POLLRDHUP;
#endif
  if (ready < 0 || (ready > 0 && (entry.revents & kGone) != 0))
    return false;
  if (ready == 0)
    return true;
  // Readable: bytes the library will read in its next step, or the end of the stream, which
  // a look at the next byte tells apart without taking it. The look cannot wait: the socket
  // has something to give, and the library made it non-blocking at the handshake anyway.
  char next;
  const auto got = ::recv(socket_, &next, 1, MSG_PEEK);
  if (got >= 0)
    return got > 0;
#ifdef _WIN32
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

std::string Session::error_text(int code) const {
  return library_error_text(session_, code);
}

Result<std::unique_ptr<Channel>> Channel::open(std::shared_ptr<Session> session,
                                               ErrorStream error_stream) {
  constexpr char kType[] = "session";
  LIBSSH2_SESSION* native = session->native();
  LIBSSH2_CHANNEL* opened =
      libssh2_channel_open_ex(native, kType, sizeof kType - 1, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                              LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
  if (opened == nullptr)
    return fail(session->error_text(libssh2_session_last_errno(native)));
  std::unique_ptr<Channel> channel(new Channel(std::move(session), opened));
  const int mode = error_stream == ErrorStream::Merged ? LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE
                                                       : LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE;
  if (int rc = libssh2_channel_handle_extended_data2(opened, mode); rc != 0)
    return fail(channel->session().error_text(rc));
  return channel;
}

Channel::Channel(std::shared_ptr<Session> session, LIBSSH2_CHANNEL* channel)
    : session_(std::move(session)), channel_(channel) {}

Channel::~Channel() {
  libssh2_channel_free(channel_);
}

}  // namespace kelti::ssh
