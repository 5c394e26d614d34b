#include "ssh/greeting.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include "text/system_text.hpp"

namespace kelti::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// A peek leaves the bytes readable, so the socket shows ready until more arrive: the waits
// between peeks are short sleeps.
constexpr auto kPeekPause = std::chrono::milliseconds(20);
// How long a peer that has said something other than an identification line may stay
// quiet before it is judged by what it said.
constexpr auto kQuietAfterOtherWords = std::chrono::milliseconds(500);

struct Peeked {
  std::size_t size = 0;  // bytes seen so far
  bool closed = false;   // the peer's end of the stream follows them
  int error = 0;         // a system error code, when the peek failed
};

int last_socket_error() {
#ifdef _WIN32
  return ::WSAGetLastError();
#else
  return errno;
#endif
}

// Waits up to `wait` for the socket to become readable, then peeks at what it holds.
Peeked peek(asio::ip::tcp::socket::native_handle_type socket, char* buffer, std::size_t size,
            std::chrono::milliseconds wait) {
  const int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
#ifdef _WIN32
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  const int ready = ::WSAPoll(&entry, 1, timeout);
#else
  pollfd entry{socket, POLLIN, 0};
  const int ready = ::poll(&entry, 1, timeout);
#endif
  if (ready < 0) {
    const int error = last_socket_error();
#ifndef _WIN32
    if (error == EINTR)
      return {};
#endif
    return {0, false, error};
  }
  if (ready == 0)
    return {};
  // Readable: the peek cannot wait.
  const auto got = ::recv(socket, buffer, static_cast<int>(size), MSG_PEEK);
  if (got < 0)
    return {0, false, last_socket_error()};
  return {static_cast<std::size_t>(got), got == 0, 0};
}

bool starts_ssh(std::string_view line) {
  return line.starts_with("SSH-");
}

// The first line of `said` (without its line end), or all of it when it has no line end.
std::string first_line(std::string_view said) {
  const auto end = said.find('\n');
  std::string_view line = said.substr(0, end);
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

Greeting peek_greeting(net::Connection& connection, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  const auto socket = connection.socket.native_handle();
  std::array<char, kGreetingLimit> buffer;
  std::size_t seen = 0;
  auto last_growth = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Once something has arrived the socket stays readable: pause between looks.
    if (seen > 0)
      std::this_thread::sleep_for(std::min(kPeekPause, std::max(left, decltype(left){0})));
    const Peeked peeked =
        peek(socket, buffer.data(), buffer.size(), seen > 0 ? std::chrono::milliseconds(0) : left);
    if (peeked.error != 0)
      return {Greeting::Kind::Failed, text::system_error_words(peeked.error)};
    if (peeked.size > seen) {
      seen = peeked.size;
      last_growth = Clock::now();
    }
    const std::string_view said(buffer.data(), seen);

    // Every complete line: the identification line ends the wait.
    for (std::string_view rest = said;;) {
      const auto end = rest.find('\n');
      if (end == std::string_view::npos)
        break;
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      if (starts_ssh(line))
        return {Greeting::Kind::Ssh, std::string(line)};
      rest.remove_prefix(end + 1);
    }
    if (peeked.closed) {
      if (seen == 0)
        return {Greeting::Kind::Closed, {}};
      return {starts_ssh(said) ? Greeting::Kind::Closed : Greeting::Kind::NotSsh, first_line(said)};
    }
    // A server sends its identification line at once and whole: words that stop short of
    // one are all the peer has to say.
    const bool full = seen == buffer.size();
    const bool quiet = seen > 0 && Clock::now() - last_growth >= kQuietAfterOtherWords;
    if (full || quiet)
      return {Greeting::Kind::NotSsh, first_line(said)};
    if (Clock::now() >= deadline) {
      if (seen == 0)
        return {Greeting::Kind::Silent, {}};
      return {Greeting::Kind::NotSsh, first_line(said)};
    }
  }
}

}  // namespace kelti::ssh
