#include "private_socket.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kelti {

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

}  // namespace kelti
