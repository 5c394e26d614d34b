// Reads the address text a command was given into the one socket address it connects to.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace kelti::net {

enum class AddressFault {
  // Not an address: empty, a NUL inside, a port of its own, or no name the resolver knows.
  Invalid,
  // A name the resolver knows, with no address.
  NoAddress,
};

// An IPv4 literal, or an IPv6 literal bare or in brackets, stands for itself; anything else
// is a host name for the system resolver, whose first address is taken. The text is checked
// before the system sees it: its parsers would stop at a NUL and use what came before it,
// and some read "127.0.0.1:22" as an address with a port.
Result<asio::ip::tcp::endpoint, AddressFault> read_address(std::string_view host,
                                                           std::uint16_t port);

}  // namespace kelti::net
