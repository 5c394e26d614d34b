#include "ssh/tcp_connect.hpp"

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <cctype>
#include <optional>
#include <system_error>

#include "private_socket.hpp"
#include "ssh/library.hpp"

namespace kelti::ssh {
namespace {

using asio::ip::tcp;

// Whether `text` holds only what an IPv4 (digits and dots) or IPv6 literal can hold. The
// system parsers are not equally strict everywhere: one that reads "127.0.0.1:22" as an
// address with a port (Wine's does) would connect where the text says it must not.
bool has_ipv4_characters(std::string_view text) {
  return text.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool has_ipv6_characters(std::string_view text) {
  // A scope ("fe80::1%eth0") may name an interface.
  const auto scope = text.find('%');
  const std::string_view address = text.substr(0, scope);
  for (char c : address) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':')
      return false;
  }
  // Dots belong to an IPv4 tail ("::ffff:10.0.0.1") only, after the last colon.
  const auto first_dot = address.find('.');
  if (first_dot != std::string_view::npos && first_dot < address.rfind(':'))
    return false;
  if (scope == std::string_view::npos)
    return true;
  for (char c : text.substr(scope + 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      return false;
  }
  return true;
}

std::optional<asio::ip::address> literal_address(const std::string& host) {
  std::error_code error;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    if (!has_ipv6_characters(inner))
      return std::nullopt;
    auto v6 = asio::ip::make_address_v6(inner, error);
    if (!error)
      return asio::ip::address(v6);
    return std::nullopt;
  }
  if (!has_ipv4_characters(host))
    return std::nullopt;
  auto v4 = asio::ip::make_address_v4(host, error);
  if (!error)
    return asio::ip::address(v4);
  return std::nullopt;
}

std::variant<Connection, std::string> connect_endpoint(std::unique_ptr<asio::io_context> context,
                                                       const tcp::endpoint& endpoint,
                                                       std::chrono::milliseconds bound) {
  tcp::socket socket(*context);
  const auto connected = connect_private_socket(*context, socket, endpoint, bound);
  if (connected.timed_out)
    return std::string("connection timed out");
  if (connected.error)
    return os_error_text(connected.error);

  std::error_code ignored;
  // Without it every command that follows another waits ~40 ms for a delayed ACK.
  socket.set_option(tcp::no_delay(true), ignored);
  socket.native_non_blocking(false, ignored);
  return Connection{std::move(context), std::move(socket), endpoint};
}

}  // namespace

std::variant<Connection, std::string> connect_tcp(std::string_view ip, std::uint16_t port,
                                                  std::chrono::milliseconds bound) {
  // The address text is split at its last colon, so an ip that carries a port of its own
  // ("192.168.8.8:22") leaves a host part that nothing resolves.
  const std::string text = std::string(ip) + ":" + std::to_string(port);
  const auto colon = text.rfind(':');
  const std::string host = text.substr(0, colon);
  const std::string service = text.substr(colon + 1);

  const std::string invalid = "Invalid IP address or port format";
  auto context = std::make_unique<asio::io_context>();
  tcp::endpoint endpoint;
  if (host.empty() || contains_nul(host)) {
    // Checked first: the system's parsers would stop at the NUL and use what came before.
    return invalid;
  } else if (auto address = literal_address(host)) {
    endpoint = tcp::endpoint(*address, port);
  } else if (host.find(':') != std::string::npos) {
    // No host name contains a colon: such a text is an IPv6 literal or nothing, and asking
    // the name servers about it would only send a typo onto the network.
    std::error_code error;
    if (!has_ipv6_characters(host))
      return invalid;
    auto v6 = asio::ip::make_address_v6(host, error);
    if (error)
      return invalid;
    endpoint = tcp::endpoint(v6, port);
  } else {
    tcp::resolver resolver(*context);
    std::error_code error;
    auto results = resolver.resolve(host, service, tcp::resolver::numeric_service, error);
    if (error)
      return invalid;
    if (results.empty())
      return std::string("No valid IP addresses found");
    // Only the first address is tried.
    endpoint = results.begin()->endpoint();
  }

  return connect_endpoint(std::move(context), endpoint, bound);
}

}  // namespace kelti::ssh
