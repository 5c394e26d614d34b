#include "tcp_exchange.hpp"

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>
#include <utility>

#include "standard_output.hpp"

namespace kelti {
namespace {

using asio::ip::tcp;

constexpr std::string_view resolve_failed = "Failed to resolve server address";
constexpr std::string_view connect_failed = "Failed to connect to server: ";
constexpr std::string_view connect_timed_out = "Failed to connect to server: connection timed out";
constexpr std::string_view send_failed = "Failed to send data to server";
constexpr std::string_view read_failed = "Failed to read data from server";
constexpr std::string_view no_reply = "Failed to read data from server: no reply within 30 seconds";

constexpr std::size_t receive_buffer_size = 1024;

bridge::Outcome reject(std::string_view text) {
  return bridge::Outcome::rejection(std::string(text));
}

// Runs the one operation started on `socket` until it has completed or `limit` has
// passed. On expiry the socket is closed, which cancels the operation: no wait here is
// left without a bound.
template <typename Result>
bool completes_within(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds limit,
                      const std::optional<Result>& result) {
  io.restart();
  io.run_for(limit);
  if (result)
    return true;
  asio::error_code ignored;
  socket.close(ignored);
  io.restart();
  io.run();
  return false;
}

using Transfer = std::pair<asio::error_code, std::size_t>;

}  // namespace

bridge::Outcome exchange_message(const std::string& ip, std::uint16_t port,
                                 std::string_view message, const ExchangeLimits& limits) {
  asio::io_context io;

  // An empty host would stand for this machine; as an address text ":port" means nothing.
  if (ip.empty())
    return reject(resolve_failed);
  tcp::resolver resolver(io);
  asio::error_code resolve_error;
  auto addresses =
      resolver.resolve(ip, std::to_string(port), tcp::resolver::numeric_service, resolve_error);
  if (resolve_error || addresses.empty())
    return reject(resolve_failed);

  tcp::socket socket(io);
  std::optional<asio::error_code> connected;
  socket.async_connect(addresses.begin()->endpoint(),
                       [&](const asio::error_code& error) { connected = error; });
  if (!completes_within(io, socket, limits.connect, connected))
    return reject(connect_timed_out);
  if (*connected) {
    return reject(std::string(connect_failed) + connected->message() + " (os error " +
                  std::to_string(connected->value()) + ")");
  }
  print_line("Socket connected");

  // Byte for byte as given: the protocol on the other end has no framing of its own.
  std::size_t sent = 0;
  while (sent < message.size()) {
    std::optional<Transfer> written;
    socket.async_write_some(
        asio::buffer(message.data() + sent, message.size() - sent),
        [&](const asio::error_code& error, std::size_t count) { written.emplace(error, count); });
    if (!completes_within(io, socket, limits.receive, written) || written->first) {
      return reject(send_failed);
    }
    sent += written->second;
  }

  std::string reply;
  std::array<char, receive_buffer_size> buffer;
  for (;;) {
    std::optional<Transfer> read;
    socket.async_read_some(
        asio::buffer(buffer),
        [&](const asio::error_code& error, std::size_t count) { read.emplace(error, count); });
    if (!completes_within(io, socket, limits.receive, read))
      return reject(no_reply);
    if (read->first == asio::error::eof)
      break;
    if (read->first)
      return reject(read_failed);
    reply.append(buffer.data(), read->second);
  }

  std::string text = decode_utf8_lossy(reply);
  print_line("Received data: " + text);
  asio::error_code ignored;
  socket.close(ignored);
  return bridge::Outcome::success(std::move(text));
}

bridge::Outcome socket_send_message(const bridge::Arguments& args) {
  return exchange_message(args.string("ip"), args.port("port"), args.string("message"));
}

std::string decode_utf8_lossy(std::string_view bytes) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    // How many continuation bytes the lead byte asks for, and the range its first
    // continuation byte must fall in (which rules out overlong forms, surrogates and
    // code points above U+10FFFF).
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0)
        lower = 0xA0;
      if (lead == 0xED)
        upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0)
        lower = 0x90;
      if (lead == 0xF4)
        upper = 0x8F;
    } else {
      text += replacement;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < bytes.size() && end - i - 1 < needed) {
      auto next = static_cast<unsigned char>(bytes[end]);
      if (next < lower || next > upper)
        break;
      lower = 0x80;
      upper = 0xBF;
      ++end;
    }
    if (end - i - 1 == needed) {
      text.append(bytes.substr(i, end - i));
    } else {
      // The lead byte and the continuation bytes that fitted form one maximal subpart;
      // the byte that broke it starts over.
      text += replacement;
    }
    i = end;
  }
  return text;
}

}  // namespace kelti
