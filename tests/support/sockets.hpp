// The few socket calls the tests' loopback peers make, the same on Linux and Windows.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kelti::testing {

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
constexpr int kShutdownSend = SD_SEND;
constexpr int kShutdownBoth = SD_BOTH;
constexpr int kNoSignal = 0;
using SocketLength = int;
using pollfd = WSAPOLLFD;
// The code Winsock gives a connect to a port where nothing listens.
constexpr int kConnectionRefused = WSAECONNREFUSED;

// Winsock wants to be started once per process before its first socket.
inline void start_sockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
inline void close_socket(SocketHandle socket) {
  ::closesocket(socket);
}
inline int poll_sockets(pollfd* descriptors, unsigned count, int timeout_ms) {
  return ::WSAPoll(descriptors, count, timeout_ms);
}
inline bool interrupted() {
  return false;
}
inline void set_non_blocking(SocketHandle socket) {
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
}
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
constexpr int kShutdownSend = SHUT_WR;
constexpr int kShutdownBoth = SHUT_RDWR;
constexpr int kNoSignal = MSG_NOSIGNAL;
using SocketLength = socklen_t;
using ::pollfd;
constexpr int kConnectionRefused = ECONNREFUSED;

inline void start_sockets() {}
inline void close_socket(SocketHandle socket) {
  ::close(socket);
}
inline int poll_sockets(pollfd* descriptors, unsigned count, int timeout_ms) {
  return ::poll(descriptors, count, timeout_ms);
}
inline bool interrupted() {
  return errno == EINTR;
}
inline void set_non_blocking(SocketHandle socket) {
  (void)socket;  // made non-blocking at creation
}
#endif

// A TCP socket that no child process inherits.
inline SocketHandle open_tcp_socket(int family, bool non_blocking = false) {
  start_sockets();
#ifdef _WIN32
  SocketHandle socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (non_blocking && socket != kNoSocket)
    set_non_blocking(socket);
  return socket;
#else
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
#endif
}

}  // namespace kelti::testing
