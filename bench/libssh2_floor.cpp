// The library's own speed: one command's output read with bare libssh2, with the session
// settings and socket options that kelti-bridge uses (blocking session, 30 s timeout,
// TCP_NODELAY, close-on-exec socket, default channel window and packet, standard error
// ignored), into one reused buffer that is then discarded. What kelti-bridge adds on top of
// this figure is its own cost.
//
// usage: libssh2-floor <host> <port> <user> <command> [runs]
//   password in the environment variable KELTI_BENCH_PASSWORD (kept out of the process list)
// prints one JSON line per run: {"bytes": N, "seconds": S}; the time runs from opening the
// channel to its close, as a kelti-bridge call's does from request to answer.
#include <arpa/inet.h>
#include <libssh2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr long kSessionTimeoutMs = 30000;
constexpr std::size_t kReadBuffer = 1 << 20;

[[noreturn]] void die(const char* what, LIBSSH2_SESSION* session = nullptr) {
  char* message = nullptr;
  if (session != nullptr)
    libssh2_session_last_error(session, &message, nullptr, 0);
  std::fprintf(stderr, "libssh2-floor: %s%s%s\n", what, message ? ": " : "",
               message ? message : "");
  std::exit(1);
}

int connect_socket(const char* host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1)
    die("the host must be an IPv4 address");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    die("cannot connect");
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One command on its own channel; returns the bytes of standard output.
std::size_t run_command(LIBSSH2_SESSION* session, const std::string& command, char* buffer) {
  LIBSSH2_CHANNEL* channel =
      libssh2_channel_open_ex(session, "session", 7, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                              LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
  if (channel == nullptr)
    die("cannot open a channel", session);
  if (libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE) != 0 ||
      libssh2_channel_process_startup(channel, "exec", 4, command.data(),
                                      static_cast<unsigned int>(command.size())) != 0) {
    die("cannot start the command", session);
  }
  std::size_t total = 0;
  while (!libssh2_channel_eof(channel)) {
    const auto got = libssh2_channel_read_ex(channel, 0, buffer, kReadBuffer);
    if (got < 0)
      die("read failed", session);
    if (got == 0)
      break;
    total += static_cast<std::size_t>(got);
  }
  libssh2_channel_wait_closed(channel);
  libssh2_channel_close(channel);
  libssh2_channel_free(channel);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: libssh2-floor <host> <port> <user> <command> [runs]\n");
    return 2;
  }
  const char* password = std::getenv("KELTI_BENCH_PASSWORD");
  if (password == nullptr)
    die("set KELTI_BENCH_PASSWORD");
  const std::string user = argv[3];
  const std::string command = argv[4];
  const int runs = argc == 6 ? std::atoi(argv[5]) : 1;

  libssh2_init(0);
  const int fd = connect_socket(argv[1], std::atoi(argv[2]));
  LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (session == nullptr)
    die("cannot start a session");
  libssh2_session_set_blocking(session, 1);
  libssh2_session_set_timeout(session, kSessionTimeoutMs);
  if (libssh2_session_handshake(session, fd) != 0)
    die("handshake failed", session);
  if (libssh2_userauth_password_ex(session, user.data(), static_cast<unsigned int>(user.size()),
                                   password, static_cast<unsigned int>(std::strlen(password)),
                                   nullptr) != 0) {
    die("password refused", session);
  }

  auto buffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  for (int run = 0; run < runs; ++run) {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t bytes = run_command(session, command, buffer.get());
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    std::printf("{\"bytes\": %zu, \"seconds\": %.6f}\n", bytes, seconds.count());
    std::fflush(stdout);
  }

  libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, "done", "");
  libssh2_session_free(session);
  ::close(fd);
  libssh2_exit();
  return 0;
}
