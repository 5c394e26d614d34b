#include "commands/tcp_exchange.hpp"

#include <algorithm>
#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>
#include <utility>

#include "net/address.hpp"
#include "net/bounded_run.hpp"
#include "net/private_socket.hpp"
#include "output/standard_output.hpp"
#include "text/quantity_text.hpp"
#include "text/utf8.hpp"

namespace kelti {
namespace {

using asio::ip::tcp;

constexpr std::string_view kResolveFailed = "Failed to resolve server address";
constexpr std::string_view kConnectFailed = "Failed to connect to server: ";
constexpr std::string_view kSendFailed = "Failed to send data to server";
constexpr std::string_view kReadFailed = "Failed to read data from server";

std::string reply_too_large() {
  return "Reply from server exceeded " + text::size_text(kReplyLimit);
}

std::string no_reply(std::chrono::milliseconds receive) {
  return "Failed to read data from server: no reply within " + text::duration_text(receive);
}

std::string no_complete_reply(std::chrono::seconds whole) {
  return "Failed to read data from server: no complete reply within " + text::duration_text(whole);
}

constexpr std::size_t kReceiveBufferSize = 1024;

bridge::Outcome reject(std::string_view text) {
  return bridge::Outcome::rejection(std::string(text));
}

using Transfer = std::pair<asio::error_code, std::size_t>;

Failure<ExchangeFailure> failure(ExchangeFailure::Kind kind, std::string_view text) {
  return fail(ExchangeFailure{kind, std::string(text)});
}

}  // namespace

Result<std::string, ExchangeFailure> exchange_on(asio::io_context& io, tcp::socket& socket,
                                                 std::string_view message,
                                                 const ExchangeLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.whole;
  // The wait for the next step: the step's own limit, but never past the deadline. Tells
  // whether it is the deadline that bounds it.
  auto next_wait = [&](std::chrono::milliseconds step_limit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    left = std::max(left, std::chrono::milliseconds(0));
    return std::pair{std::min(step_limit, left), left <= step_limit};
  };

  // Byte for byte as given: the protocol on the other end has no framing of its own.
  std::size_t sent = 0;
  while (sent < message.size()) {
    std::optional<Transfer> written;
    socket.async_write_some(
        asio::buffer(message.data() + sent, message.size() - sent),
        [&](const asio::error_code& error, std::size_t count) { written.emplace(error, count); });
    auto [wait, deadline_bound] = next_wait(limits.receive);
    if (!net::finishes_within(io, socket, wait, written)) {
      if (deadline_bound)
        return failure(ExchangeFailure::Kind::TimedOut, no_complete_reply(limits.whole));
      return failure(ExchangeFailure::Kind::Broken, kSendFailed);
    }
    if (written->first)
      return failure(ExchangeFailure::Kind::Broken, kSendFailed);
    sent += written->second;
  }

  std::string reply;
  std::array<char, kReceiveBufferSize> buffer;
  for (;;) {
    std::optional<Transfer> read;
    socket.async_read_some(
        asio::buffer(buffer),
        [&](const asio::error_code& error, std::size_t count) { read.emplace(error, count); });
    auto [wait, deadline_bound] = next_wait(limits.receive);
    if (!net::finishes_within(io, socket, wait, read))
      return failure(ExchangeFailure::Kind::TimedOut,
                     deadline_bound ? no_complete_reply(limits.whole) : no_reply(limits.receive));
    if (read->first == asio::error::eof)
      break;
    if (read->first)
      return failure(ExchangeFailure::Kind::Broken, kReadFailed);
    if (read->second > kReplyLimit - reply.size())
      return failure(ExchangeFailure::Kind::TooLarge, reply_too_large());
    reply.append(buffer.data(), read->second);
  }

  return reply;
}

bridge::Outcome exchange_message(const std::string& ip, std::uint16_t port,
                                 std::string_view message, const ExchangeLimits& limits) {
  asio::io_context io;

  // The connect's limit holds from here, the wait for a name server included.
  const auto connect_deadline = std::chrono::steady_clock::now() + limits.connect;
  auto endpoint = net::read_address(ip, port, limits.connect);
  if (!endpoint) {
    return endpoint.error() == net::AddressFault::TimedOut
               ? reject(std::string(kConnectFailed) + std::string(net::kTimedOutText))
               : reject(kResolveFailed);
  }

  tcp::socket socket(io);
  if (auto connected =
          net::connect_private_socket(io, socket, *endpoint, net::time_left(connect_deadline));
      !connected) {
    return reject(std::string(kConnectFailed) + connected.error());
  }
  log_line("Socket connected");
  auto reply = exchange_on(io, socket, message, limits);
  if (!reply)
    return bridge::Outcome::rejection(reply.error().text);
  std::string decoded = text::decode_utf8_lossy(*reply);
  log_line("Received data: ", decoded);
  asio::error_code ignored;
  socket.close(ignored);
  return bridge::Outcome::success(std::move(decoded));
}

bridge::Outcome socket_send_message(const bridge::Arguments& args, const ExchangeLimits& limits) {
  return exchange_message(args.string("ip"), args.port("port"), args.string("message"), limits);
}

}  // namespace kelti
