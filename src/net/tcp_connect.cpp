#include "net/tcp_connect.hpp"

#include <system_error>

#include "net/private_socket.hpp"

namespace kelti::net {

using asio::ip::tcp;

Result<Connection> connect_tcp(const tcp::endpoint& endpoint, std::chrono::milliseconds bound) {
  auto context = std::make_unique<asio::io_context>();
  tcp::socket socket(*context);
  if (auto connected = connect_private_socket(*context, socket, endpoint, bound); !connected)
    return connected.failure();

  std::error_code ignored;
  // Without it every command that follows another waits for a delayed ACK.
  socket.set_option(tcp::no_delay(true), ignored);
  socket.native_non_blocking(false, ignored);
  return Connection{std::move(context), std::move(socket), endpoint};
}

}  // namespace kelti::net
