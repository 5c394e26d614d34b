// One operation on a socket, given a bound: every network wait ends, and the bound cancels
// the socket.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <optional>

namespace kelti::net {

// Runs `context` (which serves `socket` and nothing else) until the operation started on the
// socket has finished (`finished()` says so) or `bound` has passed. Past the bound the socket
// is closed, which cancels the operation, and the context runs until its handler has run.
// Answers whether the operation finished in time; `context` is left ready for the next run.
bool finishes_within(asio::io_context& context, asio::ip::tcp::socket& socket,
                     std::chrono::milliseconds bound, const std::function<bool()>& finished);

// The same, for an operation whose handler fills `result`.
template <typename T>
bool finishes_within(asio::io_context& context, asio::ip::tcp::socket& socket,
                     std::chrono::milliseconds bound, const std::optional<T>& result) {
  return finishes_within(context, socket, bound, [&result] { return result.has_value(); });
}

}  // namespace kelti::net
