// Sockets that no child process inherits. Asio opens its sockets without close-on-exec,
// so a tool started while a connection is open (nmcli for a Wi-Fi scan, say) would hold
// the SSH connection too, and keep it alive after we closed our end.
#pragma once

#include <asio/ip/tcp.hpp>
#include <system_error>

namespace kelti {

// Opens `socket` for `protocol`, closed on exec from its first moment: no other thread
// that starts a process at the same time can pass it on.
std::error_code open_private_socket(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol);

}  // namespace kelti
