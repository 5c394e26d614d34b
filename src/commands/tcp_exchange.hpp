#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "bridge/command.hpp"

namespace kelti {

struct ExchangeLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(5);
  // The longest wait for the next byte of the reply (or for the peer to take the next
  // bytes of the request).
  std::chrono::milliseconds receive = std::chrono::seconds(30);
  // The whole exchange, counted from the moment the connection was made: a peer that
  // drips one byte now and then must not hold the serial lane, and every ssh_connect
  // queued on it, for good.
  std::chrono::seconds whole = std::chrono::seconds(60);
};

// The largest reply taken; a longer one is refused rather than held in memory.
inline constexpr std::size_t kReplyLimit = std::size_t{16} << 20;

// How an exchange on a connected socket failed, and the command's text for it.
struct ExchangeFailure {
  enum class Kind {
    Broken,    // the connection failed while sending or reading (a reset, say)
    TimedOut,  // no reply, or none complete, within the limits
    TooLarge,  // a reply beyond kReplyLimit
  };
  Kind kind;
  std::string text;  // "Failed to read data from server: no reply within 30 seconds", ...
};

// The exchange on a socket already connected, served by `io` alone: the request sent byte
// for byte, the reply read until the peer closes, as the bytes came.
Result<std::string, ExchangeFailure> exchange_on(asio::io_context& io,
                                                 asio::ip::tcp::socket& socket,
                                                 std::string_view message,
                                                 const ExchangeLimits& limits);

// The exchange itself, with the command's arguments taken apart.
bridge::Outcome exchange_message(const std::string& ip, std::uint16_t port,
                                 std::string_view message, const ExchangeLimits& limits);

bridge::Outcome socket_send_message(const bridge::Arguments& args, const ExchangeLimits& limits);

}  // namespace kelti
