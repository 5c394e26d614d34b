// Scripted TCP servers on loopback for the exchange tests: each accepts one connection,
// plays its script on it and records what the client did.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sockets.hpp"

namespace kelti::testing {

class PeerConnection {
 public:
  explicit PeerConnection(SocketHandle fd) : fd_(fd) {}
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Reads `count` bytes, then listens `quiet` longer for bytes the client should not
  // have sent (a line feed, say). Everything lands in `received`.
  void read_request(std::size_t count,
                    std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
  void send(std::string_view bytes);
  void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
  // Closes our sending side, as a server that has replied does, and waits for the
  // client to close its end.
  void finish();
  // Sends nothing more and waits for the client to close its end.
  void hold_until_client_closes();
  // Sends one byte every `interval` until the client closes its end: a reply that keeps
  // coming and never ends.
  void drip_until_client_closes(std::chrono::milliseconds interval);
  // Aborts the connection: the client sees a reset rather than an end of stream.
  void reset();

  std::string received;
  bool client_closed = false;

 private:
  void wait_for_client_close();
  SocketHandle fd_;
};

enum class PeerAddress { IPv4Loopback, IPv6Loopback };

class LoopbackPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  struct Options {
    PeerAddress address = PeerAddress::IPv4Loopback;
    // A small receive buffer, set before listening, makes a client's large send stall.
    int receive_buffer = 0;
    // Connections served one after the other, each with the same script.
    int connections = 1;
  };

  LoopbackPeer(Script script, Options options);
  explicit LoopbackPeer(Script script) : LoopbackPeer(std::move(script), Options{}) {}
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits until the script has ended on every connection; then the records are final.
  void wait();

  struct Served {
    std::string received;
    bool client_closed = false;
  };
  std::vector<Served> served;  // one per accepted connection, in order
  // Those of the last connection served.
  std::string received;
  bool client_closed = false;

 private:
  SocketHandle listener_ = kNoSocket;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A loopback port that relays each connection made to it to a server's port on 127.0.0.1,
// both ways: the network between a client and a server, whose connections a test can break
// (a rover rebooting, a laptop leaving the Wi-Fi) while new ones still get through.
class LoopbackForwarder {
 public:
  enum class Cut {
    Close,  // both ends see the end of the stream
    Reset,  // both ends see a reset
  };

  explicit LoopbackForwarder(std::uint16_t server_port);
  ~LoopbackForwarder();
  LoopbackForwarder(const LoopbackForwarder&) = delete;
  LoopbackForwarder& operator=(const LoopbackForwarder&) = delete;

  std::uint16_t port() const { return port_; }
  // Breaks every connection relayed so far, on both sides; returns once they are broken.
  // Connections made afterwards are relayed as before.
  void cut(Cut how);
  // How many connections have been relayed since the start.
  int relayed() const;

 private:
  struct Pair;
  void relay();

  std::uint16_t server_port_;
  SocketHandle listener_ = kNoSocket;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cut_done_;
  std::optional<Cut> cut_requested_;
  bool stopping_ = false;
  int relayed_ = 0;
  std::thread thread_;
};

// A loopback port on which nothing listens.
std::uint16_t unused_port();

// A loopback socket that listens but never accepts. With Backlog::Full its accept queue is
// filled first, so that the system drops further connection requests: a connect there
// neither succeeds nor is refused.
class IdleListener {
 public:
  enum class Backlog { Open, Full };
  explicit IdleListener(Backlog backlog);
  ~IdleListener();
  IdleListener(const IdleListener&) = delete;
  IdleListener& operator=(const IdleListener&) = delete;

  std::uint16_t port() const { return port_; }
  // With Backlog::Full: whether the queue could be filled.
  bool full() const { return full_; }

 private:
  SocketHandle listener_ = kNoSocket;
  std::uint16_t port_ = 0;
  bool full_ = false;
  std::vector<SocketHandle> fillers_;
};

}  // namespace kelti::testing
