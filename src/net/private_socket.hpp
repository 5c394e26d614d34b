// Sockets that no child process inherits, connected within a bound, and the text with which
// their failures reach the page. Asio opens its sockets without close-on-exec, so a tool
// started while a connection is open (nmcli for a Wi-Fi scan, say) would hold the SSH
// connection too, and keep it alive after we closed our end.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace kelti::net {

// Opens `socket` for `protocol`, closed on exec from its first moment: no other thread
// that starts a process at the same time can pass it on.
std::error_code open_private_socket(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol);

// What a connect that has run out of time fails with.
inline constexpr std::string_view kTimedOutText = "connection timed out";

// The time from now until `deadline`, none when it has passed.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline);

// Opens `socket` as open_private_socket does and connects it to `endpoint` within `bound`,
// running `context` (which serves the socket and nothing else). Fails with kTimedOutText
// (the socket closed) or the system's words for the error (os_error_text).
Done connect_private_socket(asio::io_context& context, asio::ip::tcp::socket& socket,
                            const asio::ip::tcp::endpoint& endpoint,
                            std::chrono::milliseconds bound);

// The system's words for a socket error and its code: "<words> (os error N)".
std::string os_error_text(const std::error_code& error);

}  // namespace kelti::net
