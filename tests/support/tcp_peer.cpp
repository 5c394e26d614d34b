/*
 * Provides the TCP ends that client tests connect to, on loopback ports picked by the system.
 * LoopbackPeer accepts connections on its own thread and runs the script on each, one after the
 * other, then stores what was received; the test reads those records after wait().
 * LoopbackForwarder has one thread that owns the relayed pairs, while other threads reach it
 * through flags under a mutex. IdleListener and unused_port() need no thread, as they never
 * accept.
 */
#include "support/tcp_peer.hpp"

#include <stdexcept>
#include <vector>

namespace kelti::testing {
namespace {

// Long enough for a loaded machine (a 16 MiB reply read in 1 KiB steps takes over a minute
// under the thread sanitizer), short enough that a broken client fails the test rather than
// hanging it.
constexpr int patience_ms = 90000;

// True means that recv() will not block, not that bytes are there: poll also reports an end of
// stream or an error. An interrupted wait begins again with the full timeout.
bool readable_within(SocketHandle fd, int timeout_ms) {
  pollfd descriptor{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll_sockets(&descriptor, 1, timeout_ms);
  } while (ready < 0 && interrupted());
  return ready > 0;
}

// The next connection of `listener`, on a socket that no child process inherits.
SocketHandle accept_private(SocketHandle listener) {
#ifdef _WIN32
  return ::accept(listener, nullptr, nullptr);
#else
  // The flag is set in the same call as the accept. Set later, a child spawned in between could
  // inherit the socket and hold the connection open.
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

}  // namespace

PeerConnection::~PeerConnection() {
  if (fd_ != kNoSocket)
    close_socket(fd_);
}

void PeerConnection::read_request(std::size_t count, std::chrono::milliseconds quiet) {
  char chunk[65536];
  // Counts all of `received`, including bytes from earlier calls: with 10 bytes already there, a
  // count of 10 goes straight to the quiet wait. A chunk may also bring more than was asked for.
  while (received.size() < count) {
    if (!readable_within(fd_, patience_ms))
      return;
    int got = static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    if (got <= 0)
      return;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  // Each arrival restarts the quiet period, so this ends only after a full `quiet` without bytes,
  // or when the client closes.
  while (readable_within(fd_, static_cast<int>(quiet.count()))) {
    int got = static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    if (got <= 0)
      return;
    received.append(chunk, static_cast<std::size_t>(got));
  }
}

void PeerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    int sent =
        static_cast<int>(::send(fd_, bytes.data(), static_cast<int>(bytes.size()), kNoSignal));
    if (sent < 0 && interrupted())
      continue;
    if (sent <= 0)
      return;
    // A send may take only part: of 10 bytes with 4 sent, the last 6 go round again. On an error
    // the rest is dropped without a report, since a client may leave early on purpose.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void PeerConnection::finish() {
  ::shutdown(fd_, kShutdownSend);
  // Reading on until the client closes also empties the receive buffer; closing a socket with
  // unread bytes can send a reset in place of a normal end.
  wait_for_client_close();
}

void PeerConnection::hold_until_client_closes() {
  wait_for_client_close();
}

void PeerConnection::drip_until_client_closes(std::chrono::milliseconds interval) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (std::chrono::steady_clock::now() < give_up) {
    // The wait for the client doubles as the pause between bytes. Anything readable ends the
    // dripping, even if the client sent data and did not close.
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
    int got = static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    if (got > 0) {
      received.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    // Reached at end of stream and on a receive error alike, so a client that resets also counts
    // as closed. When patience runs out first, the flag stays false.
    client_closed = true;
    return;
  }
}

void PeerConnection::reset() {
  // Lingering for zero seconds makes the close discard unsent data and send a reset.
  linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  close_socket(fd_);
  // Keeps the destructor from closing the same handle twice.
  fd_ = kNoSocket;
}

LoopbackPeer::LoopbackPeer(Script script, Options options) {
  bool v6 = options.address == PeerAddress::IPv6Loopback;
  listener_ = open_tcp_socket(v6 ? AF_INET6 : AF_INET);
  if (listener_ == kNoSocket)
    throw std::runtime_error("socket failed");
  // Accepted sockets take this size from the listener, and the TCP window is agreed during the
  // handshake, so setting it after the accept would be too late.
  if (options.receive_buffer > 0) {
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF,
                 reinterpret_cast<const char*>(&options.receive_buffer),
                 sizeof options.receive_buffer);
  }
  // Zeroed, so the port is 0 and bind() picks a free one; getsockname() then writes the chosen
  // port back into the same storage.
  sockaddr_storage storage{};
  SocketLength length;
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
    close_socket(listener_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);

  // Started last, when the listener and port are ready. The thread writes the public records
  // without a lock, so they may be read only after wait() has joined it.
  thread_ = std::thread([this, script = std::move(script), connections = options.connections] {
    for (int count = 0; count < connections; ++count) {
      if (!readable_within(listener_, patience_ms))
        return;
      SocketHandle fd = accept_private(listener_);
      if (fd == kNoSocket)
        return;
      // Lives for one round: its destructor closes the socket before the next connection is
      // accepted, unless the script has already reset it.
      PeerConnection connection(fd);
      script(connection);
      // Copies the text, which must happen before the next line moves it away.
      served.push_back({connection.received, connection.client_closed});
      received = std::move(connection.received);
      client_closed = connection.client_closed;
    }
  });
}

void LoopbackPeer::wait() {
  // The check lets a test call wait() itself and the destructor call it again.
  if (thread_.joinable())
    thread_.join();
}

LoopbackPeer::~LoopbackPeer() {
  // Wakes an accept that will never come.
  ::shutdown(listener_, kShutdownBoth);
  wait();
  // Closed only after the join, so the thread never polls a handle that has been closed.
  close_socket(listener_);
}

namespace {

sockaddr_in loopback_v4() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// One relayed connection: the client's end, accepted here, and ours to the server. A
// direction whose sender has ended passes the end on and is read no more.
struct LoopbackForwarder::Pair {
  SocketHandle client = kNoSocket;
  SocketHandle server = kNoSocket;
  bool client_sends = true;
  bool server_sends = true;

  // An empty `how`, as at shutdown, compares unequal to Reset and gives a plain close. Pair has no
  // destructor, so relay() must call this before it drops a live pair.
  void close(std::optional<Cut> how) {
    for (SocketHandle end : {client, server}) {
      if (how == Cut::Reset) {
        linger abort{1, 0};
        ::setsockopt(end, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                     sizeof abort);
      }
      close_socket(end);
    }
    // An empty client handle marks the pair as dead; relay() tests for it and erases such pairs.
    client = server = kNoSocket;
  }
};

LoopbackForwarder::LoopbackForwarder(std::uint16_t server_port) : server_port_(server_port) {
  listener_ = open_tcp_socket(AF_INET);
  sockaddr_in address = loopback_v4();
  SocketLength length = sizeof address;
  if (listener_ == kNoSocket ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { relay(); });
}

LoopbackForwarder::~LoopbackForwarder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // relay() sees the flag within one poll timeout, closes its pairs and returns; the listener has
  // to stay open until then.
  thread_.join();
  close_socket(listener_);
}

void LoopbackForwarder::cut(Cut how) {
  std::unique_lock lock(mutex_);
  cut_requested_ = how;
  // The wait releases the mutex so that relay() can take it. relay() clears the request only after
  // closing the pairs, which is why they are broken when this returns.
  cut_done_.wait(lock, [this] { return !cut_requested_; });
}

int LoopbackForwarder::relayed() const {
  std::lock_guard lock(mutex_);
  return relayed_;
}

void LoopbackForwarder::relay() {
  // Touched by this thread alone and therefore not locked; the mutex covers just the flags and the
  // counter.
  std::vector<Pair> pairs;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || cut_requested_) {
        for (auto& pair : pairs)
          pair.close(cut_requested_);
        pairs.clear();
        if (stopping_)
          return;
        cut_requested_.reset();
        cut_done_.notify_all();
      }
    }
    // Entry 0 is the listener, and pair i has its client at 1 + 2i and its server at 2 + 2i. For i
    // = 1 those are entries 3 and 4.
    std::vector<pollfd> waits{{listener_, POLLIN, 0}};
    for (const auto& pair : pairs) {
      waits.push_back({pair.client, static_cast<short>(pair.client_sends ? POLLIN : 0), 0});
      waits.push_back({pair.server, static_cast<short>(pair.server_sends ? POLLIN : 0), 0});
    }
    // Short, so that a cut or the end is seen at once.
    if (poll_sockets(waits.data(), static_cast<unsigned>(waits.size()), 20) <= 0)
      continue;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      auto& pair = pairs[i];
      for (bool from_client : {true, false}) {
        const short ready = waits[1 + 2 * i + (from_client ? 0 : 1)].revents;
        bool& sends = from_client ? pair.client_sends : pair.server_sends;
        // The client's turn may have closed the pair just before the server's turn, so the handle
        // is checked each time.
        if (ready == 0 || !sends || pair.client == kNoSocket)
          continue;
        const SocketHandle from = from_client ? pair.client : pair.server;
        const SocketHandle to = from_client ? pair.server : pair.client;
        char chunk[65536];
        const int got = static_cast<int>(::recv(from, chunk, sizeof chunk, 0));
        if (got < 0 && interrupted())
          continue;
        if (got < 0) {
          // A receive error on one side is passed on as a reset to both.
          pair.close(Cut::Reset);
          continue;
        }
        if (got == 0) {
          // Only this direction ends. The other one keeps relaying, so a client that has finished
          // sending can still get its reply.
          sends = false;
          ::shutdown(to, kShutdownSend);
          continue;
        }
        for (int sent = 0; sent < got;) {
          const int step = static_cast<int>(::send(to, chunk + sent, got - sent, kNoSignal));
          if (step <= 0)
            break;
          sent += step;
        }
      }
      if (pair.client != kNoSocket && !pair.client_sends && !pair.server_sends)
        pair.close(Cut::Close);
    }
    // Erased after the loop, because removing a pair inside it would shift the indices away from
    // those in `waits`.
    std::erase_if(pairs, [](const Pair& pair) { return pair.client == kNoSocket; });
    // New pairs are added after the existing ones are served, as they have no entry in `waits`
    // until the next round.
    if ((waits[0].revents & POLLIN) != 0) {
      SocketHandle client = accept_private(listener_);
      if (client == kNoSocket)
        continue;
      SocketHandle server = open_tcp_socket(AF_INET);
      sockaddr_in address = loopback_v4();
      address.sin_port = htons(server_port_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close_socket(server);
        close_socket(client);
        continue;
      }
      pairs.push_back({client, server});
      // Counted only once the server has accepted too; a client whose server cannot be reached is
      // closed and not counted.
      std::lock_guard lock(mutex_);
      ++relayed_;
    }
  }
}

std::uint16_t unused_port() {
  SocketHandle fd = open_tcp_socket(AF_INET);
  sockaddr_in address = loopback_v4();
  SocketLength length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The port was bound but never listened on. Nothing holds it after this close; the number is
  // simply one that was free a moment ago.
  close_socket(fd);
  return ntohs(address.sin_port);
}

IdleListener::IdleListener(Backlog backlog) {
  listener_ = open_tcp_socket(AF_INET);
  sockaddr_in address = loopback_v4();
  SocketLength length = sizeof address;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
  ::listen(listener_, backlog == Backlog::Full ? 0 : 8);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (backlog == Backlog::Open)
    return;
  // Each filler takes a place in the queue, which was made as short as possible. They connect
  // without blocking, so the 500 ms poll decides: no answer means the queue is full. If all 64 are
  // answered, full_ stays false.
  for (int attempt = 0; attempt < 64; ++attempt) {
    SocketHandle filler = open_tcp_socket(AF_INET, /*non_blocking=*/true);
    // Kept open for the life of the object, as the fillers are what occupies the queue.
    fillers_.push_back(filler);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
    pollfd descriptor{filler, POLLOUT, 0};
    if (poll_sockets(&descriptor, 1, 500) == 0) {
      full_ = true;  // this one is not answered: the queue is full
      break;
    }
  }
}

IdleListener::~IdleListener() {
  for (SocketHandle filler : fillers_)
    close_socket(filler);
  close_socket(listener_);
}

}  // namespace kelti::testing
