#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/command.hpp"

namespace kelti {

bridge::Outcome socket_send_message(const bridge::Arguments& args);

struct ExchangeLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(5);
  // The longest wait for the next byte of the reply (or for the peer to take the next
  // bytes of the request). A reply that keeps coming is never cut short.
  std::chrono::milliseconds receive = std::chrono::seconds(30);
};

// socket_send_message with explicit limits; the command uses the defaults, tests shorten
// the receive limit rather than wait half a minute.
bridge::Outcome exchange_message(const std::string& ip, std::uint16_t port,
                                 std::string_view message, const ExchangeLimits& limits = {});

// UTF-8 with every maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kelti
