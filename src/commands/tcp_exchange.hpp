#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

// The exchange itself, with the command's arguments taken apart.
bridge::Outcome exchange_message(const std::string& ip, std::uint16_t port,
                                 std::string_view message, const ExchangeLimits& limits);

bridge::Outcome socket_send_message(const bridge::Arguments& args, const ExchangeLimits& limits);

}  // namespace kelti
