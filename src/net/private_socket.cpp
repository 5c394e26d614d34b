#include "net/private_socket.hpp"

#include <algorithm>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "net/bounded_run.hpp"
#include "text/system_text.hpp"

namespace kelti::net {

std::error_code open_private_socket(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol) {
  std::error_code error;
#ifdef _WIN32
  socket.open(protocol, error);
  if (!error) {
    // Asio wraps the SOCKET in a class of its own on Windows.
    const SOCKET handle = socket.native_handle();
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  }
#else
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0)
    return {errno, std::system_category()};
  socket.assign(protocol, fd, error);
  if (error)
    ::close(fd);
#endif
  return error;
}

Done connect_private_socket(asio::io_context& context, asio::ip::tcp::socket& socket,
                            const asio::ip::tcp::endpoint& endpoint,
                            std::chrono::milliseconds bound) {
  if (auto error = open_private_socket(socket, endpoint.protocol()))
    return fail(os_error_text(error));
  std::optional<std::error_code> result;
  socket.async_connect(endpoint, [&result](const std::error_code& error) { result = error; });
  if (!finishes_within(context, socket, bound, result))
    return fail(std::string(kTimedOutText));
  if (*result)
    return fail(os_error_text(*result));
  return {};
}

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

std::string os_error_text(const std::error_code& error) {
  return text::error_words(error) + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace kelti::net
