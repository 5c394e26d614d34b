// Reads the address text a command was given into the one socket address it connects to.
#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelti::net {

enum class AddressFault {
  // Not an address: empty, a NUL inside, a port of its own, or no name the resolver knows.
  Invalid,
  // A name the resolver knows, with no address.
  NoAddress,
  // A name the resolver did not answer for within the bound.
  TimedOut,
};

using AddressResult = Result<asio::ip::tcp::endpoint, AddressFault>;

// How a host name becomes an address: the first the resolver gives. It may take as long
// as the resolver likes, and may go on after its caller has stopped waiting, even while
// the program ends: it runs on a thread of its own and must hold nothing of the caller's.
using Lookup = std::function<AddressResult(const std::string& host, std::uint16_t port)>;

// The most lookups that run at once in the program, those whose callers have given up on
// them included. A name server that never answers keeps each one it was asked for; a
// call that finds them all taken fails at once as timed out, rather than adding a thread.
inline constexpr int kLookupsInFlight = 4;

// The system resolver.
AddressResult system_lookup(const std::string& host, std::uint16_t port);

// An IPv4 literal, or an IPv6 literal bare or in brackets, stands for itself; anything else
// is a host name for `lookup`, given `bound` to answer (see kLookupsInFlight): a name server
// that never answers must not hold the connect, and the calls queued behind it, for the
// resolver's own time-outs (half a minute and more). The text is checked before the system
// sees it: its parsers would stop at a NUL and use what came before it, and some read
// "127.0.0.1:22" as an address with a port.
AddressResult read_address(std::string_view host, std::uint16_t port,
                           std::chrono::milliseconds bound, const Lookup& lookup = system_lookup);

}  // namespace kelti::net
