// The TCP connection under an SSH session: the address text resolved, the first address
// only, a bounded connect.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace kelti::ssh {

struct Connection {
  std::unique_ptr<asio::io_context> context;  // outlives the socket it serves
  asio::ip::tcp::socket socket;
  asio::ip::tcp::endpoint peer;
};

// Resolves "<ip>:<port>" (an IPv4 or bracketed IPv6 literal is used as it is, anything else
// goes to the system resolver) and connects to the first address within `bound`. The
// connected socket is blocking, with TCP_NODELAY set. Otherwise answers the rejection text:
// "Invalid IP address or port format", "No valid IP addresses found", "connection timed
// out", or the system's message for the socket error with " (os error N)".
std::variant<Connection, std::string> connect_tcp(std::string_view ip, std::uint16_t port,
                                                  std::chrono::milliseconds bound);

}  // namespace kelti::ssh
