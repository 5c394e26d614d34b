// The TCP connection under an SSH session: a private socket, connected within a bound, then
// blocking for the library that works on it.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "base/result.hpp"

namespace kelti::net {

struct Connection {
  std::unique_ptr<asio::io_context> context;  // outlives the socket it serves
  asio::ip::tcp::socket socket;
  asio::ip::tcp::endpoint peer;
};

// Connects to `endpoint` within `bound`. The connected socket is blocking, with TCP_NODELAY
// set. Fails with connect_private_socket's texts.
Result<Connection> connect_tcp(const asio::ip::tcp::endpoint& endpoint,
                               std::chrono::milliseconds bound);

}  // namespace kelti::net
