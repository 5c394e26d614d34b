#include "ssh/session.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include "ssh/library.hpp"

namespace kelti::ssh {

Result<std::shared_ptr<Session>> Session::open(net::Connection connection) {
  start_library();
  LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (session == nullptr) {
    // The socket closes with `connection` on the way out.
    return fail(library_error_text(nullptr, LIBSSH2_ERROR_ALLOC));
  }
  libssh2_session_set_blocking(session, 1);
  return std::shared_ptr<Session>(new Session(std::move(connection), session));
}

Session::Session(net::Connection connection, LIBSSH2_SESSION* session)
    : connection_(std::move(connection)),
      socket_(connection_.socket.native_handle()),
      session_(session) {}

Session::~Session() {
  libssh2_session_free(session_);
  std::error_code ignored;
  connection_.socket.close(ignored);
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
                                               unsigned int window_size, unsigned int packet_size) {
  constexpr char kType[] = "session";
  LIBSSH2_CHANNEL* channel = libssh2_channel_open_ex(session->get(), kType, sizeof kType - 1,
                                                     window_size, packet_size, nullptr, 0);
  if (channel == nullptr) {
    return fail(session->error_text(libssh2_session_last_errno(session->get())));
  }
  return std::unique_ptr<Channel>(new Channel(std::move(session), channel));
}

Channel::Channel(std::shared_ptr<Session> session, LIBSSH2_CHANNEL* channel)
    : session_(std::move(session)), channel_(channel) {}

Channel::~Channel() {
  libssh2_channel_free(channel_);
}

}  // namespace kelti::ssh
