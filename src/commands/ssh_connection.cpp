#include "commands/ssh_connection.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <variant>

#include "net/address.hpp"
#include "net/private_socket.hpp"
#include "net/tcp_connect.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/library.hpp"

namespace kelti {
namespace {

using bridge::Outcome;
using namespace std::chrono_literals;

constexpr auto kConnectBound = 5000ms;
constexpr auto kDefaultSessionTimeout = 30000ms;
constexpr unsigned int kChannelWindow = 2 * 1024 * 1024;
constexpr unsigned int kChannelPacket = 32 * 1024;
constexpr int kDisconnectByApplication = 11;

std::atomic<long long> session_timeout_ms{kDefaultSessionTimeout.count()};

// Empties both holders; the caller holds the session lock.
std::shared_ptr<ssh::Session> release_held(ssh::SessionStore& store) {
  std::shared_ptr<ssh::Session> session = store.SSH_SESSION.take();
  auto& channels = store.SSH_CHANNEL;
  std::lock_guard channel_lock(channels.lock);
  channels.channel.reset();
  return session;
}

Outcome connect(ssh::SessionStore& store, const bridge::Arguments& args) {
  auto& sessions = store.SSH_SESSION;
  std::lock_guard session_lock(sessions.lock);
  if (sessions.session && libssh2_userauth_authenticated(sessions.session->get())) {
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

  auto opened = ssh::Session::open(std::move(connected).value());
  if (!opened)
    return Outcome::rejection(opened.error());
  auto session = std::move(opened).value();
  LIBSSH2_SESSION* raw = session->get();

  // Bounded from the start: a peer that accepts TCP but never speaks SSH would otherwise
  // hold the connect forever.
  const long timeout = static_cast<long>(session_timeout().count());
  libssh2_session_set_timeout(raw, timeout);
  if (int rc = libssh2_session_handshake(raw, session->socket()); rc != 0) {
    return Outcome::rejection(session->error_text(rc));
  }
  if (auto trusted = ssh::check_host_key(*session, args.optional_string("trust_host_key"));
      !trusted) {
    return Outcome::rejection(trusted.error());
  }

  const std::string& username = args.string("username");
  const std::string& password = args.string("password");
  if (ssh::contains_nul(username) || ssh::contains_nul(password)) {
    return Outcome::rejection(ssh::nul_byte_text());
  }
  if (int rc = libssh2_userauth_password_ex(
          raw, username.data(), static_cast<unsigned int>(username.size()), password.data(),
          static_cast<unsigned int>(password.size()), nullptr);
      rc != 0) {
    return Outcome::rejection(session->error_text(rc));
  }
  libssh2_session_set_timeout(raw, timeout);
  if (!libssh2_userauth_authenticated(raw))
    return Outcome::rejection("SSH Authentication failed");

  // ssh_connect's contract: it opens one channel and stores it beside the session. No
  // command uses that channel (each remote command opens its own); it is kept because the
  // command is defined to leave both in the store.
  auto channel_opened = ssh::Channel::open(session, kChannelWindow, kChannelPacket);
  if (!channel_opened) {
    return Outcome::rejection(channel_opened.error());
  }
  auto channel = std::move(channel_opened).value();
  if (int rc = libssh2_channel_handle_extended_data2(channel->get(),
                                                     LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
      rc != 0) {
    return Outcome::rejection(session->error_text(rc));
  }

  sessions.store(std::move(session));
  auto& channels = store.SSH_CHANNEL;
  std::lock_guard channel_lock(channels.lock);
  channels.channel = std::move(channel);
  return Outcome::success("SSH Connected");
}

Outcome disconnect(ssh::SessionStore& store) {
  auto& sessions = store.SSH_SESSION;
  // Before anything waits: every remote command called until now that has not had its turn
  // is ended with the session.
  if (sessions.holds_session())
    store.disconnects.fetch_add(1);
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
  if (!session)
    return Outcome::rejection("No SSH session was established");
  // An interrupted session has no socket left to say goodbye on; it has ended all the same.
  if (!session->interrupted() && libssh2_userauth_authenticated(session->get())) {
    if (int rc = libssh2_session_disconnect_ex(session->get(), kDisconnectByApplication,
                                               "Closed by user", "");
        rc != 0) {
      return Outcome::rejection(session->error_text(rc));
    }
  }
  return Outcome::success("SSH session disconnected");
}

}  // namespace

std::chrono::milliseconds session_timeout() {
  return std::chrono::milliseconds(session_timeout_ms.load());
}

void set_session_timeout_for_tests(std::chrono::milliseconds timeout) {
  session_timeout_ms.store(timeout.count());
}

bridge::Outcome ssh_connect(ssh::SessionStore& store, const bridge::Arguments& args) {
  try {
    return connect(store, args);
  } catch (const std::exception& error) {
    // Only resource exhaustion gets here; its text never carries the arguments.
    return Outcome::rejection(std::string("SSH connect failed: ") + error.what());
  }
}

bridge::Outcome disconnect_ssh(ssh::SessionStore& store, const bridge::Arguments&) {
  try {
    return disconnect(store);
  } catch (const std::exception& error) {
    return Outcome::rejection(std::string("SSH disconnect failed: ") + error.what());
  }
}

}  // namespace kelti
