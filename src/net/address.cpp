#include "net/address.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kelti::net {
namespace {

using asio::ip::tcp;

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

std::optional<asio::ip::address> ipv6_literal(std::string_view text) {
  if (!has_ipv6_characters(text))
    return std::nullopt;
  std::error_code error;
  auto v6 = asio::ip::make_address_v6(std::string(text), error);
  if (error)
    return std::nullopt;
  return asio::ip::address(v6);
}

// The lookups running now, across every caller. Never destroyed: a lookup may end while
// the program is ending, after the destructors of objects with static storage have run.
std::atomic<int>& lookups_running() {
  static auto* const running = new std::atomic<int>(0);
  return *running;
}

bool start_lookup() {
  auto& running = lookups_running();
  int now = running.load();
  while (now < kLookupsInFlight) {
    if (running.compare_exchange_weak(now, now + 1))
      return true;
  }
  return false;
}

// A lookup that fails to run at all (no memory for its work) has found no address; nothing
// it throws may reach the top of its thread, where it would end the program.
AddressResult ask(const Lookup& lookup, const std::string& host, std::uint16_t port) noexcept {
  try {
    return lookup(host, port);
  } catch (...) {
    return fail(AddressFault::Invalid);
  }
}

// `lookup`'s answer if it comes within `bound`. Past the bound the lookup is left to finish
// on its own thread, which keeps what it needs alive, and its answer is dropped.
AddressResult look_up_within(std::string host, std::uint16_t port, std::chrono::milliseconds bound,
                             const Lookup& lookup) {
  if (!start_lookup())
    return fail(AddressFault::TimedOut);
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<AddressResult> answer;
  };
  std::shared_ptr<Pending> pending;
  try {
    pending = std::make_shared<Pending>();
    std::thread([pending, host = std::move(host), port, lookup] {
      AddressResult answer = ask(lookup, host, port);
      {
        std::lock_guard guard(pending->mutex);
        pending->answer.emplace(std::move(answer));
        pending->answered.notify_all();
      }
      lookups_running().fetch_sub(1);
    }).detach();
  } catch (...) {
    // No thread was started (none left to the process, say): the place it would have taken
    // is free again.
    lookups_running().fetch_sub(1);
    throw;
  }
  std::unique_lock guard(pending->mutex);
  if (!pending->answered.wait_for(guard, bound, [&] { return pending->answer.has_value(); }))
    return fail(AddressFault::TimedOut);
  return std::move(*pending->answer);
}

}  // namespace

AddressResult system_lookup(const std::string& host, std::uint16_t port) {
  asio::io_context context;
  tcp::resolver resolver(context);
  std::error_code error;
  auto results =
      resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error)
    return fail(AddressFault::Invalid);
  if (results.empty())
    return fail(AddressFault::NoAddress);
  return results.begin()->endpoint();
}

AddressResult read_address(std::string_view host, std::uint16_t port,
                           std::chrono::milliseconds bound, const Lookup& lookup) {
  if (host.empty() || host.find('\0') != std::string_view::npos)
    return fail(AddressFault::Invalid);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto address = ipv6_literal(host.substr(1, host.size() - 2));
    if (!address)
      return fail(AddressFault::Invalid);
    return tcp::endpoint(*address, port);
  }
  if (has_ipv4_characters(host)) {
    std::error_code error;
    auto v4 = asio::ip::make_address_v4(std::string(host), error);
    if (!error)
      return tcp::endpoint(v4, port);
    // Digits and dots that make no IPv4 address ("1.2.3") are the resolver's to judge.
  }
  if (host.find(':') != std::string_view::npos) {
    // No host name holds a colon: such a text is an IPv6 literal or nothing, and asking the
    // name servers about it would only send a typo onto the network.
    auto address = ipv6_literal(host);
    if (!address)
      return fail(AddressFault::Invalid);
    return tcp::endpoint(*address, port);
  }
  return look_up_within(std::string(host), port, bound, lookup);
}

}  // namespace kelti::net
