#include "ssh_server.hpp"

#include <arpa/inet.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "log.hpp"

namespace kelti::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAccount = "firefly";
constexpr int kMostPasswordAttempts = 6;

struct SessionFree {
  void operator()(ssh_session session) const {
    ssh_disconnect(session);
    ssh_free(session);
  }
};
struct MessageFree {
  void operator()(ssh_message message) const { ssh_message_free(message); }
};
using SessionOwner = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;
using MessageOwner = std::unique_ptr<std::remove_pointer_t<ssh_message>, MessageFree>;

// libssh 0.10 marks the password getter deprecated in favour of the callback interface;
// this server keeps the plain blocking message loop, which is all one client at a time needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string offered_password(ssh_message message) {
  const char* password = ssh_message_auth_password(message);
  return password != nullptr ? password : "";
}
#pragma GCC diagnostic pop

bool session_alive(ssh_session session) {
  return ssh_is_connected(session) != 0 &&
         (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

// The next request from the client, waiting as long as the connection lasts (a console keeps
// its session open and idle between commands).
MessageOwner next_message(ssh_session session) {
  while (session_alive(session)) {
    if (ssh_message message = ssh_message_get(session))
      return MessageOwner(message);
  }
  return nullptr;
}

// libssh answers a client's channel close only when asked to. The console closes the idle
// channel it opened at connect time and waits for the answer, so answer at once.
void answer_channel_close(ssh_session, ssh_channel channel, void*) {
  ssh_channel_close(channel);
}

ssh_channel_callbacks_struct* channel_callbacks() {
  static ssh_channel_callbacks_struct callbacks = [] {
    ssh_channel_callbacks_struct made{};
    ssh_callbacks_init(&made);
    made.channel_close_function = answer_channel_close;
    return made;
  }();
  return &callbacks;
}

class Connection {
 public:
  Connection(ssh_session session, int number, const SshServerSettings& settings, RoverModel& rover)
      : session_(session), number_(number), settings_(settings), rover_(rover) {}

  void serve() {
    if (ssh_handle_key_exchange(session_) != SSH_OK) {
      note("key exchange failed: ", ssh_get_error(session_));
      return;
    }
    if (!authenticate())
      return;
    run_commands();
    note("closed after ", commands_, " command(s)");
  }

 private:
  template <typename... Parts>
  void note(const Parts&... parts) {
    log("ssh #", number_, ": ", parts...);
  }

  bool authenticate() {
    int attempts = 0;
    while (auto message = next_message(session_)) {
      int type = ssh_message_type(message.get());
      if (type == SSH_REQUEST_SERVICE) {
        ssh_message_service_reply_success(message.get());
        continue;
      }
      if (type != SSH_REQUEST_AUTH) {
        ssh_message_reply_default(message.get());
        continue;
      }
      if (ssh_message_subtype(message.get()) == SSH_AUTH_METHOD_PASSWORD) {
        const char* user = ssh_message_auth_user(message.get());
        std::string name = user != nullptr ? user : "";
        bool accepted = !settings_.faults.refuse_password && name == kAccount &&
                        offered_password(message.get()) == settings_.password;
        if (accepted) {
          ssh_message_auth_reply_success(message.get(), 0);
          note("password accepted for ", name);
          return true;
        }
        note("password refused for ", printable(name, 64),
             settings_.faults.refuse_password ? " (refusing every password)" : "");
        if (++attempts >= kMostPasswordAttempts) {
          note("too many attempts");
          return false;
        }
      }
      ssh_message_auth_set_methods(message.get(), SSH_AUTH_METHOD_PASSWORD);
      ssh_message_reply_default(message.get());
    }
    note("left before logging in");
    return false;
  }

  void run_commands() {
    while (auto message = next_message(session_)) {
      int type = ssh_message_type(message.get());
      int subtype = ssh_message_subtype(message.get());
      if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
        int limit = settings_.faults.drop_after_commands;
        if (limit > 0 && commands_ >= limit) {
          note("dropping the connection after ", commands_, " command(s)");
          ssh_silent_disconnect(session_);
          return;
        }
        if (ssh_channel channel = ssh_message_channel_request_open_reply_accept(message.get())) {
          ssh_set_channel_callbacks(channel, channel_callbacks());
        }
      } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC) {
        ssh_channel channel = ssh_message_channel_request_channel(message.get());
        const char* text = ssh_message_channel_request_command(message.get());
        std::string command = text != nullptr ? text : "";
        ssh_message_channel_request_reply_success(message.get());
        message.reset();
        execute(channel, command);
      } else {
        // Shells, terminals, environment variables, forwarding: a rover offers none here.
        ssh_message_reply_default(message.get());
      }
    }
  }

  void execute(ssh_channel channel, const std::string& command) {
    const int number = ++commands_;
    CommandOutcome outcome = rover_.run(command);
    note("command ", number, ": ", outcome.summary);

    const Faults& faults = settings_.faults;
    bool silent = faults.silent_command_seconds > 0 &&
                  (faults.silent_command_match.empty() ||
                   command.find(faults.silent_command_match) != std::string::npos);
    std::chrono::milliseconds pause(faults.command_delay_ms);
    if (silent) {
      note("command ", number, ": silent for ", faults.silent_command_seconds, " s");
      pause += std::chrono::seconds(faults.silent_command_seconds);
    }
    if (pause.count() > 0 && !wait_on(channel, Clock::now() + pause)) {
      note("command ", number, ": the client left while it waited");
      finish(channel);
      return;
    }
    if (!outcome.output.empty() &&
        ssh_channel_write(channel, outcome.output.data(),
                          static_cast<uint32_t>(outcome.output.size())) == SSH_ERROR) {
      note("command ", number, ": cannot write the output: ", ssh_get_error(session_));
    }
    if (outcome.ending == Ending::hold_open) {
      // Like nc waiting on a router that never closes: output sent, no end of file.
      note("command ", number, ": holding the channel open");
      wait_on(channel, std::nullopt);
      note("command ", number, ": the client closed the held channel");
      finish(channel);
      return;
    }
    ssh_channel_request_send_exit_status(channel, 0);
    ssh_channel_send_eof(channel);
    finish(channel);
  }

  void finish(ssh_channel channel) {
    ssh_channel_close(channel);
    // libssh keeps the channel until the client's close arrives, then lets it go.
    ssh_channel_free(channel);
  }

  // Waits until the deadline (none: for ever) while still reading the client's packets, so
  // that a client that gives up and closes the channel or the connection is noticed.
  // Returns false when the channel or the connection ended first.
  bool wait_on(ssh_channel channel, std::optional<Clock::time_point> deadline) {
    ssh_event event = ssh_event_new();
    ssh_event_add_session(event, session_);
    bool still_open = true;
    for (;;) {
      if (!session_alive(session_) || ssh_channel_is_closed(channel)) {
        still_open = false;
        break;
      }
      int step = 200;
      if (deadline) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0)
          break;
        step = static_cast<int>(std::min<long long>(left, step));
      }
      if (ssh_event_dopoll(event, step) == SSH_ERROR && !session_alive(session_)) {
        still_open = false;
        break;
      }
    }
    ssh_event_remove_session(event, session_);
    ssh_event_free(event);
    return still_open;
  }

  ssh_session session_;
  int number_;
  const SshServerSettings& settings_;
  RoverModel& rover_;
  int commands_ = 0;
};

// A port that accepts but does not speak SSH: says nothing, or what a web server says to a
// request it cannot read; either way it holds the connection until the client leaves.
void serve_without_ssh(int socket, int number, SshFault fault) {
  if (fault == SshFault::not_ssh) {
    log("ssh #", number, ": answering as a web server");
    constexpr std::string_view kReply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    send(socket, kReply.data(), kReply.size(), MSG_NOSIGNAL);
  } else {
    log("ssh #", number, ": saying nothing");
  }
  char chunk[4096];
  while (recv(socket, chunk, sizeof chunk, 0) > 0) {
  }
  log("ssh #", number, ": the client left");
  close(socket);
}

}  // namespace

SshServer::SshServer(SshServerSettings settings, RoverModel& rover)
    : settings_(std::move(settings)), rover_(rover) {}

SshServer::~SshServer() {
  for (int filler : fillers_)
    close(filler);
  if (listener_ >= 0)
    close(listener_);
  if (bind_ != nullptr)
    ssh_bind_free(bind_);
}

int SshServer::listen() {
  bind_ = ssh_bind_new();
  if (bind_ == nullptr || ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY,
                                               settings_.host_key_path.c_str()) != SSH_OK) {
    throw std::runtime_error("cannot use the host key " + settings_.host_key_path);
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int reuse = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(settings_.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const SshFault fault = settings_.faults.ssh_fault;
  // Bound but not listening: the port is ours, and the system refuses every connection.
  const bool listens = fault != SshFault::refuses;
  // A queue of none, soon full: the system drops further connection requests unanswered.
  const int backlog = fault == SshFault::never_answers ? 0 : 16;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listens && ::listen(listener_, backlog) != 0)) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(settings_.port) + ": " +
                             std::strerror(errno));
  }
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  if (fault == SshFault::never_answers)
    fill_queue(address);
  return ntohs(address.sin_port);
}

void SshServer::fill_queue(const sockaddr_in& address) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (filler < 0)
      break;
    fillers_.push_back(filler);
    // A non-blocking connect that is still in progress: poll tells how it went.
    (void)connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    pollfd descriptor{filler, POLLOUT, 0};
    if (poll(&descriptor, 1, 500) == 0)
      return;  // not answered: the queue is full
  }
  log("ssh: the connection queue could not be filled; connections will be answered");
}

void SshServer::accept_forever() {
  const SshFault fault = settings_.faults.ssh_fault;
  if (fault == SshFault::refuses || fault == SshFault::never_answers) {
    // Nothing to accept, ever.
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(1));
  }
  for (;;) {
    int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      log("ssh: accept failed: ", std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (fault == SshFault::silent || fault == SshFault::not_ssh) {
      const int number = ++connections_;
      std::thread([socket, number, fault] { serve_without_ssh(socket, number, fault); }).detach();
      continue;
    }
    ssh_session session = ssh_new();
    if (session == nullptr || ssh_bind_accept_fd(bind_, session, socket) != SSH_OK) {
      log("ssh: cannot take the connection: ",
          session != nullptr ? ssh_get_error(bind_) : "no memory");
      if (session != nullptr)
        ssh_free(session);
      close(socket);
      continue;
    }
    int number = ++connections_;
    std::thread([this, session, number] {
      SessionOwner owner(session);
      log("ssh #", number, ": connected");
      Connection(session, number, settings_, rover_).serve();
    }).detach();
  }
}

}  // namespace kelti::sim
