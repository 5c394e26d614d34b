// The first thing an SSH server says: its identification line ("SSH-2.0-OpenSSH_9.2p1
// Debian-2"), sent as soon as the connection is made. It is looked at without being taken
// off the socket, so that the handshake that follows on the same connection reads it as
// if nobody had looked.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "net/tcp_connect.hpp"

namespace kelti::ssh {

// The most of a peer's first words that are looked at: an identification line, with the
// lines a server may send before it, fits many times over.
inline constexpr std::size_t kGreetingLimit = 1024;

struct Greeting {
  enum class Kind {
    Ssh,     // `text` is the identification line, without its line end
    NotSsh,  // `text` is what the peer said (its first line, or its first bytes)
    Closed,  // the peer closed the connection; `text` is what it said before (maybe nothing)
    Silent,  // nothing within the bound
    Failed,  // the connection failed (reset); `text` is the system's words
  };
  Kind kind;
  std::string text;  // as the peer sent it: any bytes
};

// Waits up to `bound` for the peer's identification line. Lines before it that do not begin
// with "SSH-" are allowed (servers may send some); a peer that has said only other words
// and then waits is taken as not speaking SSH once it has been quiet for half a second.
Greeting peek_greeting(net::Connection& connection, std::chrono::milliseconds bound);

}  // namespace kelti::ssh
