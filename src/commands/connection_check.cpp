#include "commands/connection_check.hpp"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "commands/tcp_exchange.hpp"
#include "net/address.hpp"
#include "net/bounded_run.hpp"
#include "net/private_socket.hpp"
#include "net/tcp_connect.hpp"
#include "ssh/bounded_command.hpp"
#include "ssh/exec.hpp"
#include "ssh/greeting.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/session.hpp"
#include "text/log_text.hpp"
#include "text/quantity_text.hpp"
#include "text/system_text.hpp"

namespace kelti {
namespace {

// --- What the check says, in one place. {rover} and {router} are the addresses checked
// ("192.168.8.8:22"), {network} a network's name in quotes, {bound} a wait ("5 seconds"),
// {why} the tool's or the system's own words, {said} what a peer said, escaped and cut,
// {greeting} the rover's identification line, {fingerprint} a host key's "SHA256:...".

constexpr std::string_view kRoverNetwork = "Kelti-rover";
constexpr std::string_view kBaseNetwork = "Kelti-base";

constexpr std::string_view kWifiTitle = "Laptop's Wi-Fi";
constexpr std::string_view kWifiOnThisComputer =
    "The demo's devices run on this computer, so the laptop's Wi-Fi does not matter.";
constexpr std::string_view kWifiOnRoverNetwork =
    "The laptop has joined {network}, the rover's network.";
constexpr std::string_view kWifiOnBaseNetwork =
    "The laptop has joined {network}, the base station's network.";
constexpr std::string_view kWifiOnOtherNetwork =
    "The laptop has joined {network}, not a Kelti network. Join \"Kelti-rover\" (the rover) or "
    "\"Kelti-base\" (the base station) in the laptop's Wi-Fi settings.";
constexpr std::string_view kWifiOnNoNetwork =
    "The laptop has not joined any Wi-Fi network. Join \"Kelti-rover\" (the rover) or "
    "\"Kelti-base\" (the base station) in the laptop's Wi-Fi settings.";
constexpr std::string_view kWifiUnreadable =
    "The laptop's Wi-Fi could not be read ({why}). Check that its Wi-Fi is on and has joined "
    "\"Kelti-rover\" or \"Kelti-base\"; the steps below run all the same.";
// A joined network whose name the tool does not show.
constexpr std::string_view kUnnamedNetwork = "a network whose name is hidden";

constexpr std::string_view kReachTitle = "Rover connection";
constexpr std::string_view kReachOpen = "The rover accepts connections at {rover}.";
constexpr std::string_view kReachRefused =
    "Nothing accepts connections at {rover}: the rover is starting, or its SSH service is off. "
    "Wait a minute and check again; if it stays so, restart the rover.";
constexpr std::string_view kReachNoAnswer =
    "No answer from {rover} within {bound}: the rover is off, out of range, or the laptop is "
    "on another network. Check that the rover is on and that the laptop has joined "
    "\"Kelti-rover\".";
constexpr std::string_view kReachHostUnreachable =
    "No answer from {rover} ({why}): the rover is off, out of range, or the laptop is on "
    "another network. Check that the rover is on and that the laptop has joined "
    "\"Kelti-rover\".";
constexpr std::string_view kReachNetworkUnreachable =
    "The laptop has no way to {rover} ({why}): it is not on the rover's network. Join "
    "\"Kelti-rover\" and check again.";
constexpr std::string_view kReachFailed =
    "Cannot connect to {rover} ({why}). Check the laptop's network connection and check again.";
constexpr std::string_view kBadAddress =
    "\"{address}\" is not an address the check can use. Tell support: the page gave it.";

constexpr std::string_view kSshTitle = "Rover SSH service";
constexpr std::string_view kSshNotReached = "Skipped: the rover could not be reached (above).";
constexpr std::string_view kSshKnownKey =
    "The rover's SSH service answers ({greeting}) with the host key trusted for it "
    "({fingerprint}).";
constexpr std::string_view kSshNewKey =
    "The rover's SSH service answers ({greeting}) with a host key this laptop does not know "
    "yet ({fingerprint}). You will be asked to trust it when you connect.";
constexpr std::string_view kSshChangedKey =
    "The rover's SSH service answers ({greeting}), but its host key ({fingerprint}) differs "
    "from the one trusted for {rover}. If the rover was reinstalled, accept the new key when "
    "you connect; otherwise do not connect, and tell support.";
constexpr std::string_view kSshKeysUnreadable =
    "The rover's SSH service answers ({greeting}), but the trusted host keys could not be read "
    "({why}). Connecting will fail the same way until that file can be read.";
constexpr std::string_view kSshNotSsh =
    "Something at {rover} accepts connections but is not an SSH service: it said \"{said}\". "
    "Check that {rover} is the rover's address.";
constexpr std::string_view kSshSilent =
    "The rover accepts connections at {rover} but its SSH service said nothing within "
    "{bound}: it is starting, or stuck. Wait a minute and check again; if it stays so, restart "
    "the rover.";
constexpr std::string_view kSshClosed =
    "The rover closed the connection at {rover} without greeting: its SSH service is starting "
    "or busy. Wait a minute and check again.";
constexpr std::string_view kSshBroken =
    "The connection to {rover} broke before the rover greeted ({why}). Check again; if it "
    "stays so, restart the rover.";
constexpr std::string_view kSshHandshakeFailed =
    "The rover's SSH service answers ({greeting}), but the key exchange with it failed ({why}). "
    "Tell support.";

constexpr std::string_view kSessionTitle = "Rover session";
constexpr std::string_view kSessionNone =
    "No rover session is held; log in on the status page to run commands.";
constexpr std::string_view kSessionOpen = "The rover session is open.";
constexpr std::string_view kSessionBusy =
    "The rover session is open: a command is running on it now.";
constexpr std::string_view kSessionEnded =
    "The rover session has ended: its connection was closed (the rover restarted, or the "
    "laptop left its network). Log in again on the status page.";
constexpr std::string_view kSessionStale =
    "A rover session is held, but the rover does not answer new connections (above): the "
    "session's connection has most likely gone without a word. Log in again on the status "
    "page once the rover answers.";

constexpr std::string_view kRouterTitle = "Router";
constexpr std::string_view kRouterReplies = "The router at {router} replies to requests.";
constexpr std::string_view kRouterRefused =
    "Nothing accepts connections at {router}: the base station is starting, or its router is "
    "off. Wait a minute and check again; if it stays so, restart the base station.";
constexpr std::string_view kRouterNoAnswer =
    "No answer from {router} within {bound}: the base station is off, out of range, or the "
    "laptop is on another network. Check that the base station is on and that the laptop has "
    "joined \"Kelti-base\".";
constexpr std::string_view kRouterHostUnreachable =
    "No answer from {router} ({why}): the base station is off, out of range, or the laptop is "
    "on another network. Check that the base station is on and that the laptop has joined "
    "\"Kelti-base\".";
constexpr std::string_view kRouterNetworkUnreachable =
    "The laptop has no way to {router} ({why}): it is not on the base station's network. Join "
    "\"Kelti-base\" and check again.";
constexpr std::string_view kRouterConnectFailed =
    "Cannot connect to {router} ({why}). Check the laptop's network connection and check "
    "again.";
constexpr std::string_view kRouterClosed =
    "The router at {router} closed the connection without a reply: it is starting, or "
    "unwell. Wait a minute and check again; if it stays so, restart the base station.";
constexpr std::string_view kRouterSilent =
    "The router at {router} took the request but sent no complete reply within {bound}. "
    "Restart the base station; if it stays so, tell support.";
// Replies the pages cannot read: they fail on them as they would on no reply at all.
constexpr std::string_view kRouterGarbage =
    "The router at {router} replied, but not in its control protocol: \"{said}\". Check that "
    "{router} is the router's address; if it is, restart the base station.";
constexpr std::string_view kRelayReplies =
    "The rover reaches its router at {router}, and the router replies to requests.";
constexpr std::string_view kRelayNoReply =
    "The rover could not reach its router at {router}: the base station is off or out of the "
    "rover's range. Check that the base station is on, then check again.";
constexpr std::string_view kRelayGarbage =
    "The rover reached {router}, but the reply is not in the router's control protocol: "
    "\"{said}\". Restart the base station; if it stays so, tell support.";
constexpr std::string_view kRelayFailed =
    "The rover session could not carry the request to the router ({why}). Log in again on the "
    "status page, then check again.";
constexpr std::string_view kRelayNoSession =
    "Connect to the rover first (status page), then check again.";
constexpr std::string_view kRelaySessionEnded =
    "The rover session has ended (above): log in again on the status page, then check again.";
constexpr std::string_view kRelaySessionBusy =
    "The rover session stayed busy with another command; check again in a moment.";
constexpr std::string_view kRelayRoverNotReached =
    "Skipped: the router is reached through the rover, which could not be reached (above).";

constexpr std::string_view kOutOfTime = "Skipped: the check ran out of time ({bound}).";

// --- The check.

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;
using bridge::Json;

enum class Verdict { Ok, Warning, Failed, Skipped };

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Warning:
      return "warning";
    case Verdict::Failed:
      return "failed";
    case Verdict::Skipped:
      return "skipped";
  }
  return "failed";
}

struct Step {
  std::string_view name;
  std::string_view title;
  Verdict verdict;
  std::string text;
};

// `pattern` with each {name} replaced by its value; the last value given for a name wins.
using Fill = std::vector<std::pair<std::string_view, std::string>>;
std::string sentence(std::string_view pattern, const Fill& fill = {}) {
  std::string text;
  while (!pattern.empty()) {
    const auto open = pattern.find('{');
    const auto close = pattern.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
      text += pattern;
      break;
    }
    text += pattern.substr(0, open);
    const std::string_view name = pattern.substr(open + 1, close - open - 1);
    const auto value = std::find_if(fill.rbegin(), fill.rend(),
                                    [&](const auto& entry) { return entry.first == name; });
    text +=
        value != fill.rend() ? value->second : std::string(pattern.substr(open, close + 1 - open));
    pattern.remove_prefix(close + 1);
  }
  return text;
}

// How a peer's words appear in a sentence: as a log line shows them (one line, control
// characters and bytes that are not UTF-8 as escapes), and no more than a short line of them.
std::string said_text(std::string_view bytes) {
  constexpr std::size_t kMostShown = 80;
  return text::log_text(bytes, kMostShown);
}

std::string in_quotes(std::string_view name) {
  return "\"" + said_text(name) + "\"";
}

// "192.168.8.8:22", "[fe80::1]:22".
std::string address_text(const std::string& host, std::uint16_t port) {
  const bool bare_ipv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return (bare_ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// How a connection attempt ended.
struct Reached {
  enum class Kind {
    Open,
    Refused,
    NoAnswer,
    HostUnreachable,
    NetworkUnreachable,
    Failed,
    BadAddress
  };
  Kind kind;
  std::optional<net::Connection> connection{};
  std::string why{};  // the system's words, for the kinds that carry them
};

// A TCP connection within `bound`, told apart by how it failed. The socket is left as the
// connect left it, ready for asynchronous work (the router's exchange).
Reached reach(const std::string& host, std::uint16_t port, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  // The loopback name goes to IPv4 as it is, as ssh_connect has it.
  auto endpoint = net::read_address(host == "localhost" ? "127.0.0.1" : host, port, bound);
  if (!endpoint) {
    if (endpoint.error() == net::AddressFault::TimedOut)
      return {Reached::Kind::NoAnswer};
    return {Reached::Kind::BadAddress};
  }
  auto context = std::make_unique<asio::io_context>();
  tcp::socket socket(*context);
  if (auto error = net::open_private_socket(socket, endpoint->protocol()))
    return {Reached::Kind::Failed, std::nullopt, text::error_words(error)};
  std::optional<std::error_code> result;
  socket.async_connect(*endpoint, [&result](const std::error_code& error) { result = error; });
  if (!net::finishes_within(*context, socket, net::time_left(deadline), result))
    return {Reached::Kind::NoAnswer};
  const std::error_code error = *result;
  if (error == asio::error::connection_refused)
    return {Reached::Kind::Refused};
  if (error == asio::error::timed_out)
    return {Reached::Kind::NoAnswer};
  if (error == asio::error::host_unreachable)
    return {Reached::Kind::HostUnreachable, std::nullopt, text::error_words(error)};
  if (error == asio::error::network_unreachable)
    return {Reached::Kind::NetworkUnreachable, std::nullopt, text::error_words(error)};
  if (error)
    return {Reached::Kind::Failed, std::nullopt, text::error_words(error)};
  return {Reached::Kind::Open, net::Connection{std::move(context), std::move(socket), *endpoint}};
}

// Whether a reply is one of the router's: a JSON object, whatever it says.
bool is_router_reply(std::string_view reply) {
  const Json parsed = Json::parse(reply, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object();
}

// The held session as the check found it.
enum class SessionState { None, Open, Busy, Ended };

class ConnectionCheck {
 public:
  ConnectionCheck(ssh::SessionStore& store, const bridge::Arguments& args,
                  const CheckLimits& limits, wifi::JoinedNetworkReader& wifi)
      : store_(store),
        limits_(limits),
        wifi_(wifi),
        deadline_(Clock::now() + limits.whole),
        rover_ip_(args.string("rover_ip")),
        rover_port_(args.port("rover_port")),
        router_ip_(args.string("router_ip")),
        router_port_(args.port("router_port")),
        router_request_(args.string("router_request")),
        relay_command_(args.string("relay_command")),
        on_this_computer_(args.optional_boolean("on_this_computer").value_or(false)),
        rover_(address_text(rover_ip_, rover_port_)),
        router_(address_text(router_ip_, router_port_)) {}

  Json run() {
    std::vector<Step> steps;
    steps.push_back(check_wifi());
    std::optional<net::Connection> connection;
    steps.push_back(check_reach(connection));
    steps.push_back(check_ssh(connection));
    // Held from the session's step through the router's when the router is reached through
    // the session: the relay runs on the session that was found open.
    std::unique_lock<ssh::FifoMutex> session_lock(store_.SSH_SESSION.lock, std::defer_lock);
    steps.push_back(check_session(session_lock));
    steps.push_back(check_router(session_lock));

    Json listed = Json::array();
    for (const auto& step : steps) {
      listed.push_back({{"name", step.name},
                        {"title", step.title},
                        {"verdict", verdict_name(step.verdict)},
                        {"text", step.text}});
    }
    return Json{{"steps", std::move(listed)}};
  }

 private:
  // The wait a step may take: its own limit, but never past the check's end.
  std::chrono::milliseconds bound(std::chrono::milliseconds limit) const {
    return std::min(limit, net::time_left(deadline_));
  }
  bool out_of_time() const { return net::time_left(deadline_).count() == 0; }
  Step out_of_time_step(std::string_view name, std::string_view title) const {
    return {name, title, Verdict::Skipped,
            sentence(kOutOfTime, {{"bound", text::duration_text(limits_.whole)}})};
  }
  std::string bound_text(std::chrono::milliseconds limit) const {
    return text::duration_text(limit);
  }

  Step check_wifi() {
    const auto step = [](Verdict verdict, std::string text) {
      return Step{"wifi", kWifiTitle, verdict, std::move(text)};
    };
    if (on_this_computer_)
      return step(Verdict::Skipped, std::string(kWifiOnThisComputer));
    auto joined = wifi_.read(bound(limits_.wifi_tool));
    if (!joined)
      return step(Verdict::Warning, sentence(kWifiUnreadable, {{"why", joined.error()}}));
    if (joined->empty())
      return step(Verdict::Warning, std::string(kWifiOnNoNetwork));
    for (const auto& network : *joined) {
      if (network.ssid == kRoverNetwork)
        rover_network_ = true;
      if (network.ssid == kBaseNetwork)
        base_network_ = true;
    }
    // On both (two interfaces), the base station's road is the one the router takes.
    if (base_network_)
      return step(Verdict::Ok,
                  sentence(kWifiOnBaseNetwork, {{"network", in_quotes(kBaseNetwork)}}));
    if (rover_network_)
      return step(Verdict::Ok,
                  sentence(kWifiOnRoverNetwork, {{"network", in_quotes(kRoverNetwork)}}));
    std::string names;
    for (std::size_t i = 0; i < joined->size(); ++i) {
      if (i > 0)
        names += i + 1 == joined->size() ? " and " : ", ";
      const std::string& ssid = (*joined)[i].ssid;
      names += ssid.empty() ? std::string(kUnnamedNetwork) : in_quotes(ssid);
    }
    return step(Verdict::Warning, sentence(kWifiOnOtherNetwork, {{"network", names}}));
  }

  Step check_reach(std::optional<net::Connection>& connection) {
    const auto step = [](Verdict verdict, std::string text) {
      return Step{"rover_reach", kReachTitle, verdict, std::move(text)};
    };
    if (out_of_time())
      return out_of_time_step("rover_reach", kReachTitle);
    const auto wait = bound(limits_.connect);
    Reached reached = reach(rover_ip_, rover_port_, wait);
    rover_reached_ = reached.kind == Reached::Kind::Open;
    const Fill fill{{"rover", rover_},
                    {"bound", bound_text(wait)},
                    {"why", reached.why},
                    {"address", said_text(rover_ip_)}};
    switch (reached.kind) {
      case Reached::Kind::Open: {
        // As net::connect_tcp leaves an SSH session's socket: blocking for the library, and
        // without delayed ACKs.
        std::error_code ignored;
        reached.connection->socket.set_option(tcp::no_delay(true), ignored);
        reached.connection->socket.native_non_blocking(false, ignored);
        connection = std::move(reached.connection);
        return step(Verdict::Ok, sentence(kReachOpen, fill));
      }
      case Reached::Kind::Refused:
        return step(Verdict::Failed, sentence(kReachRefused, fill));
      case Reached::Kind::NoAnswer:
        return step(Verdict::Failed, sentence(kReachNoAnswer, fill));
      case Reached::Kind::HostUnreachable:
        return step(Verdict::Failed, sentence(kReachHostUnreachable, fill));
      case Reached::Kind::NetworkUnreachable:
        return step(Verdict::Failed, sentence(kReachNetworkUnreachable, fill));
      case Reached::Kind::BadAddress:
        return step(Verdict::Failed, sentence(kBadAddress, fill));
      case Reached::Kind::Failed:
        break;
    }
    return step(Verdict::Failed, sentence(kReachFailed, fill));
  }

  // The greeting and the host key on the connection the previous step made; the session
  // goes without a word once the key is known, never logged in.
  Step check_ssh(std::optional<net::Connection>& connection) {
    const auto step = [](Verdict verdict, std::string text) {
      return Step{"rover_ssh", kSshTitle, verdict, std::move(text)};
    };
    if (!connection)
      return step(Verdict::Skipped, std::string(kSshNotReached));
    if (out_of_time())
      return out_of_time_step("rover_ssh", kSshTitle);
    const auto wait = bound(limits_.greeting);
    const ssh::Greeting greeting = ssh::peek_greeting(*connection, wait);
    Fill fill{{"rover", rover_},
              {"bound", bound_text(wait)},
              {"said", said_text(greeting.text)},
              {"why", greeting.text},
              {"greeting", said_text(greeting.text)}};
    switch (greeting.kind) {
      case ssh::Greeting::Kind::Ssh:
        break;
      case ssh::Greeting::Kind::NotSsh:
        return step(Verdict::Failed, sentence(kSshNotSsh, fill));
      case ssh::Greeting::Kind::Silent:
        return step(Verdict::Failed, sentence(kSshSilent, fill));
      case ssh::Greeting::Kind::Closed:
        return step(Verdict::Failed, sentence(kSshClosed, fill));
      case ssh::Greeting::Kind::Failed:
        return step(Verdict::Failed, sentence(kSshBroken, fill));
    }
    auto opened = ssh::Session::open(std::move(*connection), bound(limits_.greeting));
    connection.reset();
    if (!opened) {
      fill.emplace_back("why", opened.error());
      return step(Verdict::Failed, sentence(kSshHandshakeFailed, fill));
    }
    auto status = ssh::host_key_status(**opened);
    if (!status) {
      fill.emplace_back("why", status.error());
      return step(Verdict::Warning, sentence(kSshKeysUnreadable, fill));
    }
    fill.emplace_back("fingerprint", status->fingerprint);
    switch (status->trust) {
      case ssh::HostKeyTrust::Known:
        return step(Verdict::Ok, sentence(kSshKnownKey, fill));
      case ssh::HostKeyTrust::New:
        return step(Verdict::Warning, sentence(kSshNewKey, fill));
      case ssh::HostKeyTrust::Changed:
        break;
    }
    return step(Verdict::Failed, sentence(kSshChangedKey, fill));
  }

  // Looks at the held session without waiting on its connection. The session's lock is
  // taken as a remote command takes it, but only while nobody else holds or awaits it, for
  // a short while at most: a command may hold it for half a minute, and one in progress
  // means the session is alive.
  Step check_session(std::unique_lock<ssh::FifoMutex>& session_lock) {
    const auto step = [](Verdict verdict, std::string_view text) {
      return Step{"rover_session", kSessionTitle, verdict, std::string(text)};
    };
    auto& sessions = store_.SSH_SESSION;
    if (!sessions.holds_session())
      return step(Verdict::Skipped, kSessionNone);
    const auto until = Clock::now() + bound(limits_.session_wait);
    while (!session_lock.try_lock()) {
      if (Clock::now() >= until) {
        session_ = SessionState::Busy;
        return step(Verdict::Ok, kSessionBusy);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!sessions.session) {
      // Disconnected in the meantime.
      session_lock.unlock();
      return step(Verdict::Skipped, kSessionNone);
    }
    if (!sessions.session->authenticated() || !sessions.session->connection_open()) {
      session_ = SessionState::Ended;
      session_lock.unlock();
      return step(Verdict::Failed, kSessionEnded);
    }
    session_ = SessionState::Open;
    if (!rover_reached_)
      return step(Verdict::Warning, kSessionStale);
    return step(Verdict::Ok, kSessionOpen);
  }

  Step check_router(std::unique_lock<ssh::FifoMutex>& session_lock) {
    if (on_this_computer_ || base_network_) {
      if (session_lock.owns_lock())
        session_lock.unlock();
      return router_directly();
    }
    return router_through_rover(session_lock);
  }

  Step router_directly() {
    const auto step = [](Verdict verdict, std::string text) {
      return Step{"router", kRouterTitle, verdict, std::move(text)};
    };
    if (out_of_time())
      return out_of_time_step("router", kRouterTitle);
    const auto wait = bound(limits_.connect);
    Reached reached = reach(router_ip_, router_port_, wait);
    Fill fill{{"router", router_},
              {"bound", bound_text(wait)},
              {"why", reached.why},
              {"address", said_text(router_ip_)}};
    switch (reached.kind) {
      case Reached::Kind::Open:
        break;
      case Reached::Kind::Refused:
        return step(Verdict::Failed, sentence(kRouterRefused, fill));
      case Reached::Kind::NoAnswer:
        return step(Verdict::Failed, sentence(kRouterNoAnswer, fill));
      case Reached::Kind::HostUnreachable:
        return step(Verdict::Failed, sentence(kRouterHostUnreachable, fill));
      case Reached::Kind::NetworkUnreachable:
        return step(Verdict::Failed, sentence(kRouterNetworkUnreachable, fill));
      case Reached::Kind::BadAddress:
        return step(Verdict::Failed, sentence(kBadAddress, fill));
      case Reached::Kind::Failed:
        return step(Verdict::Failed, sentence(kRouterConnectFailed, fill));
    }
    // As socket_send_message exchanges it, within what is left of the check.
    if (out_of_time())
      return out_of_time_step("router", kRouterTitle);
    const auto reply_wait = bound(limits_.router_reply);
    const ExchangeLimits exchange{wait, reply_wait,
                                  std::chrono::ceil<std::chrono::seconds>(reply_wait)};
    auto& connection = *reached.connection;
    auto reply = exchange_on(*connection.context, connection.socket, router_request_, exchange);
    fill.emplace_back("bound", bound_text(reply_wait));
    if (!reply) {
      switch (reply.error().kind) {
        case ExchangeFailure::Kind::Broken:
          return step(Verdict::Failed, sentence(kRouterClosed, fill));
        case ExchangeFailure::Kind::TimedOut:
          return step(Verdict::Failed, sentence(kRouterSilent, fill));
        case ExchangeFailure::Kind::TooLarge:
          fill.emplace_back("said", reply.error().text);
          return step(Verdict::Failed, sentence(kRouterGarbage, fill));
      }
    }
    if (reply->empty())
      return step(Verdict::Failed, sentence(kRouterClosed, fill));
    if (!is_router_reply(*reply)) {
      fill.emplace_back("said", said_text(*reply));
      return step(Verdict::Failed, sentence(kRouterGarbage, fill));
    }
    return step(Verdict::Ok, sentence(kRouterReplies, fill));
  }

  Step router_through_rover(std::unique_lock<ssh::FifoMutex>& session_lock) {
    const auto step = [](Verdict verdict, std::string text) {
      return Step{"router", kRouterTitle, verdict, std::move(text)};
    };
    switch (session_) {
      case SessionState::None:
        return step(Verdict::Skipped, std::string(kRelayNoSession));
      case SessionState::Ended:
        return step(Verdict::Skipped, std::string(kRelaySessionEnded));
      case SessionState::Busy:
        return step(Verdict::Skipped, std::string(kRelaySessionBusy));
      case SessionState::Open:
        break;
    }
    if (!rover_reached_)
      return step(Verdict::Skipped, std::string(kRelayRoverNotReached));
    if (out_of_time())
      return out_of_time_step("router", kRouterTitle);
    const auto wait = bound(limits_.router_reply);
    const std::shared_ptr<ssh::Session> session = store_.SSH_SESSION.session;
    auto ran = ssh::run_command_within(session, relay_command_, kRelayOutputLimit, wait);
    session_lock.unlock();
    Fill fill{{"router", router_}, {"bound", bound_text(wait)}};
    if (!ran) {
      if (ran.error() == ssh::kNotUtf8Text ||
          ran.error() == ssh::output_too_long_text(kRelayOutputLimit)) {
        fill.emplace_back("said", ran.error());
        return step(Verdict::Failed, sentence(kRelayGarbage, fill));
      }
      fill.emplace_back("why", ran.error());
      return step(Verdict::Failed, sentence(kRelayFailed, fill));
    }
    const std::string output = ran->joined();
    if (output.find_first_not_of(" \t\r\n") == std::string::npos)
      return step(Verdict::Failed, sentence(kRelayNoReply, fill));
    if (!is_router_reply(output)) {
      fill.emplace_back("said", said_text(output));
      return step(Verdict::Failed, sentence(kRelayGarbage, fill));
    }
    return step(Verdict::Ok, sentence(kRelayReplies, fill));
  }

  // A router's reply is a few kilobytes; output past this is no reply of its.
  static constexpr std::size_t kRelayOutputLimit = std::size_t{1} << 20;

  ssh::SessionStore& store_;
  const CheckLimits& limits_;
  wifi::JoinedNetworkReader& wifi_;
  const Clock::time_point deadline_;
  const std::string rover_ip_;
  const std::uint16_t rover_port_;
  const std::string router_ip_;
  const std::uint16_t router_port_;
  const std::string router_request_;
  const std::string relay_command_;
  const bool on_this_computer_;
  const std::string rover_;
  const std::string router_;

  bool rover_network_ = false;
  bool base_network_ = false;
  bool rover_reached_ = false;
  SessionState session_ = SessionState::None;
};

}  // namespace

bridge::Outcome check_connection(ssh::SessionStore& store, const bridge::Arguments& args,
                                 const CheckLimits& limits, wifi::JoinedNetworkReader& wifi) {
  try {
    return bridge::Outcome::success(ConnectionCheck(store, args, limits, wifi).run());
  } catch (const std::exception& error) {
    // Only resource exhaustion gets here.
    return bridge::Outcome::rejection(std::string("Connection check failed: ") + error.what());
  }
}

bridge::Outcome check_connection(ssh::SessionStore& store, const bridge::Arguments& args,
                                 const CheckLimits& limits) {
  auto wifi = wifi::make_system_joined_network_reader();
  return check_connection(store, args, limits, *wifi);
}

}  // namespace kelti
