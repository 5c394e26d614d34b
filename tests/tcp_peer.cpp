#include "tcp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kelti::testing {
namespace {

// Long enough for a loaded machine (a 16 MiB reply read in 1 KiB steps takes over a minute
// under the thread sanitizer), short enough that a broken client fails the test rather than
// hanging it.
constexpr int patience_ms = 90000;

bool readable_within(int fd, int timeout_ms) {
  pollfd descriptor{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&descriptor, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

PeerConnection::~PeerConnection() {
  if (fd_ >= 0)
    ::close(fd_);
}

void PeerConnection::read_request(std::size_t count, std::chrono::milliseconds quiet) {
  char chunk[65536];
  while (received.size() < count) {
    if (!readable_within(fd_, patience_ms))
      return;
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0)
      return;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  while (readable_within(fd_, static_cast<int>(quiet.count()))) {
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0)
      return;
    received.append(chunk, static_cast<std::size_t>(got));
  }
}

void PeerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void PeerConnection::finish() {
  ::shutdown(fd_, SHUT_WR);
  wait_for_client_close();
}

void PeerConnection::hold_until_client_closes() {
  wait_for_client_close();
}

void PeerConnection::drip_until_client_closes(std::chrono::milliseconds interval) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (std::chrono::steady_clock::now() < give_up) {
    if (readable_within(fd_, static_cast<int>(interval.count()))) {
      wait_for_client_close();
      return;
    }
    send("x");
  }
}

void PeerConnection::wait_for_client_close() {
  char chunk[4096];
  while (readable_within(fd_, patience_ms)) {
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      received.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    client_closed = true;
    return;
  }
}

void PeerConnection::reset() {
  linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  fd_ = -1;
}

LoopbackPeer::LoopbackPeer(Script script, Options options) {
  bool v6 = options.address == PeerAddress::IPv6Loopback;
  listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    throw std::runtime_error("socket failed");
  if (options.receive_buffer > 0) {
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer,
                 sizeof options.receive_buffer);
  }
  sockaddr_storage storage{};
  socklen_t length;
  if (v6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *address;
  }
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);

  thread_ = std::thread([this, script = std::move(script), connections = options.connections] {
    for (int count = 0; count < connections; ++count) {
      if (!readable_within(listener_, patience_ms))
        return;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        return;
      PeerConnection connection(fd);
      script(connection);
      served.push_back({connection.received, connection.client_closed});
      received = std::move(connection.received);
      client_closed = connection.client_closed;
    }
  });
}

void LoopbackPeer::wait() {
  if (thread_.joinable())
    thread_.join();
}

LoopbackPeer::~LoopbackPeer() {
  // Wakes an accept that will never come.
  ::shutdown(listener_, SHUT_RDWR);
  wait();
  ::close(listener_);
}

std::uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace kelti::testing
