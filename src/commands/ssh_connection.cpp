#include "commands/ssh_connection.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "net/address.hpp"
#include "net/private_socket.hpp"
#include "net/tcp_connect.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/session.hpp"

namespace kelti {
namespace {

using bridge::Outcome;
using namespace std::chrono_literals;

constexpr auto kConnectBound = 5000ms;

// Empties both holders; the caller holds the session lock.
std::shared_ptr<ssh::Session> release_held(ssh::SessionStore& store) {
  std::shared_ptr<ssh::Session> session = store.SSH_SESSION.take();
  auto& channels = store.SSH_CHANNEL;
  std::lock_guard channel_lock(channels.lock);
  channels.channel.reset();
  return session;
}

Outcome connect(ssh::SessionStore& store, const bridge::Arguments& args,
                std::chrono::milliseconds session_timeout) {
  auto& sessions = store.SSH_SESSION;
  std::lock_guard session_lock(sessions.lock);
  if (sessions.session && sessions.session->authenticated()) {
    // The library keeps calling a session authenticated after its connection has gone (the
    // rover rebooted, the laptop left its Wi-Fi): such a one is released, with the
    // connect's channel, and the call connects anew.
    if (sessions.session->connection_open())
      return Outcome::success("Already connected to SSH");
    release_held(store);
  }

  // The loopback name goes to IPv4 as it is; any other spelling goes to the resolver. The
  // connect's bound holds from here, the wait for a name server included.
  const auto deadline = std::chrono::steady_clock::now() + kConnectBound;
  const std::string& ip = args.string("ip");
  auto endpoint =
      net::read_address(ip == "localhost" ? "127.0.0.1" : ip, args.port("port"), kConnectBound);
  if (!endpoint) {
    switch (endpoint.error()) {
      case net::AddressFault::NoAddress:
        return Outcome::rejection("No valid IP addresses found");
      case net::AddressFault::TimedOut:
        return Outcome::rejection(std::string(net::kTimedOutText));
      case net::AddressFault::Invalid:
        break;
    }
    return Outcome::rejection("Invalid IP address or port format");
  }
  auto connected = net::connect_tcp(*endpoint, net::time_left(deadline));
  if (!connected)
    return Outcome::rejection(connected.error());

  auto opened = ssh::Session::open(std::move(connected).value(), session_timeout);
  if (!opened)
    return Outcome::rejection(opened.error());
  auto session = std::move(opened).value();
  if (auto trusted = ssh::check_host_key(*session, args.optional_string("trust_host_key"));
      !trusted) {
    return Outcome::rejection(trusted.error());
  }
  if (auto logged_in = session->log_in(args.string("username"), args.string("password"));
      !logged_in) {
    return Outcome::rejection(logged_in.error());
  }

  // ssh_connect's contract: it opens one channel, standard error merged into standard
  // output, and stores it beside the session. No command uses that channel (each remote
  // command opens its own); it is kept because the command is defined to leave both in the
  // store.
  auto channel = ssh::Channel::open(session, ssh::ErrorStream::Merged);
  if (!channel)
    return Outcome::rejection(channel.error());

  sessions.store(std::move(session));
  auto& channels = store.SSH_CHANNEL;
  std::lock_guard channel_lock(channels.lock);
  channels.channel = std::move(channel).value();
  return Outcome::success("SSH Connected");
}

// One disconnect_ssh call, from its taking until it has released the session; a call whose
// task is dropped unrun (it is then rejected) ends here too, and leaves the session as it is.
class DisconnectTurn {
 public:
  explicit DisconnectTurn(ssh::SessionStore& store) : store_(store) { store_.disconnect_taken(); }
  ~DisconnectTurn() { end(); }
  DisconnectTurn(const DisconnectTurn&) = delete;
  DisconnectTurn& operator=(const DisconnectTurn&) = delete;

  ssh::SessionStore& store() const { return store_; }
  void end() {
    if (!ended_.exchange(true))
      store_.disconnect_ended();
  }

 private:
  ssh::SessionStore& store_;
  std::atomic<bool> ended_{false};
};

Outcome disconnect(DisconnectTurn& turn) {
  ssh::SessionStore& store = turn.store();
  auto& sessions = store.SSH_SESSION;
  std::unique_lock session_lock(sessions.lock, std::try_to_lock);
  if (!session_lock.owns_lock()) {
    // A remote command holds the session (for up to its time limit): end it rather than
    // wait for it. It answers with its own text; commands queued behind it fail at once on
    // the shut socket, and this call follows them.
    sessions.interrupt();
    session_lock.lock();
  }
  // The held channel goes too, so the ended connection's socket closes now rather than at
  // the next connect. Freed before the goodbye: after it the server would not answer the
  // channel's close.
  std::shared_ptr<ssh::Session> session = release_held(store);
  // Released under the lock: a command that finds no disconnect pending finds this session
  // gone.
  turn.end();
  if (!session)
    return Outcome::rejection("No SSH session was established");
  // An interrupted session has no socket left to say goodbye on; it has ended all the same.
  if (auto said = session->say_goodbye(); !said)
    return Outcome::rejection(said.error());
  return Outcome::success("SSH session disconnected");
}

Outcome disconnect_now(DisconnectTurn& turn) {
  try {
    return disconnect(turn);
  } catch (const std::exception& error) {
    return Outcome::rejection(std::string("SSH disconnect failed: ") + error.what());
  }
}

}  // namespace

bridge::Outcome ssh_connect(ssh::SessionStore& store, const bridge::Arguments& args,
                            std::chrono::milliseconds session_timeout) {
  try {
    return connect(store, args, session_timeout);
  } catch (const std::exception& error) {
    // Only resource exhaustion gets here; its text never carries the arguments.
    return Outcome::rejection(std::string("SSH connect failed: ") + error.what());
  }
}

bridge::Outcome disconnect_ssh(ssh::SessionStore& store, const bridge::Arguments&) {
  DisconnectTurn turn(store);
  return disconnect_now(turn);
}

bridge::Handler disconnect_ssh_at_call(const std::shared_ptr<ssh::SessionStore>& store) {
  // Counted now, as the call is taken: the turn keeps the store, which it names, alive.
  struct Call {
    explicit Call(std::shared_ptr<ssh::SessionStore> held) : store(std::move(held)), turn(*store) {}
    std::shared_ptr<ssh::SessionStore> store;
    DisconnectTurn turn;
  };
  auto call = std::make_shared<Call>(store);
  return [call](const bridge::Arguments&) { return disconnect_now(call->turn); };
}

}  // namespace kelti
