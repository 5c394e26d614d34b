#include "ssh/exec.hpp"

#include <libssh2.h>

#include <algorithm>
#include <climits>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include "ssh/library.hpp"

namespace kelti::ssh {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadAtMost = std::size_t{1} << 20;
// The longest single wait on the socket, so that an interruption is seen within it.
constexpr auto kSlice = std::chrono::milliseconds(250);

// Non-blocking for as long as it lives: every wait is then one of ours, on the socket, with
// a deadline. The session goes back to blocking mode (bounded by its time-out) for whatever
// follows, the channel's release included.
class NonBlocking {
 public:
  explicit NonBlocking(LIBSSH2_SESSION* session) : session_(session) {
    libssh2_session_set_blocking(session_, 0);
  }
  ~NonBlocking() { libssh2_session_set_blocking(session_, 1); }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  LIBSSH2_SESSION* session_;
};

// Waits until the socket is ready in the direction the library is stuck on, or until
// `until`. An interrupted session's socket is always ready: the next call fails at once.
void wait_for_socket(const Session& session, Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0)
    return;
  const int directions = libssh2_session_block_directions(session.native());
  short events = 0;
  if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0)
    events |= POLLIN;
  if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0)
    events |= POLLOUT;
  if (events == 0)
    events = POLLIN;
  const int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
#ifdef _WIN32
  WSAPOLLFD entry{session.socket(), events, 0};
  ::WSAPoll(&entry, 1, timeout);
#else
  pollfd entry{session.socket(), events, 0};
  ::poll(&entry, 1, timeout);
#endif
}

// Closes the channel from this side, waiting until `until` at most. The outcome does not
// matter: the channel is released next either way.
//
// libssh2 counts a close as done once any message has come in after it, and will not
// release a channel before that. sshd sends nothing on a channel whose command has closed
// its output and runs on, not even the close, until the command exits. A keepalive that
// asks for a reply makes it answer at once (libssh2 sends one at most every 2 s).
void close_channel(const Session& session, LIBSSH2_CHANNEL* channel, Clock::time_point until) {
  libssh2_keepalive_config(session.native(), 1, 2);
  while (libssh2_channel_close(channel) == LIBSSH2_ERROR_EAGAIN) {
    const auto now = Clock::now();
    if (now >= until)
      return;
    libssh2_keepalive_send(session.native(), nullptr);
    wait_for_socket(session, std::min(until, now + kSlice));
  }
}

}  // namespace

std::string time_limit_text(std::chrono::milliseconds whole) {
  // Whole seconds at least: "2 seconds" reads better than "1500 ms" for a limit of minutes.
  return "Command did not finish within " +
         text::duration_text(std::chrono::ceil<std::chrono::seconds>(whole));
}

Result<text::TextBlocks> run_command(const std::shared_ptr<Session>& session,
                                     const std::string& command, const RunLimits& limits) {
  // Refused before anything is sent, the channel's opening included.
  if (contains_nul(command))
    return fail(nul_byte_text());

  // Standard error is not wanted.
  auto opened = Channel::open(session, ErrorStream::Ignored);
  if (!opened)
    return opened.failure();
  auto channel = std::move(opened).value();
  LIBSSH2_CHANNEL* raw = channel->native();

  if (int rc = libssh2_channel_process_startup(raw, "exec", 4, command.data(),
                                               static_cast<unsigned int>(command.size()));
      rc != 0) {
    return fail(session->error_text(rc));
  }

  // Blocking reads would bound each wait alone (by the session's time-out): a command that
  // writes a line every few seconds would hold the session, and every call queued behind
  // it, for as long as it likes. Here every wait ends at the next of two deadlines: the
  // silence allowed since the last output, and the end of the whole run.
  const NonBlocking non_blocking(session->native());
  const auto deadline = Clock::now() + limits.whole;
  auto last_output = Clock::now();
  text::TextBlocks output(limits.output);
  for (;;) {
    auto space = output.space();
    // libssh2 widens the channel's receive window to fit the buffer it is given: handed the
    // free end of a 64 MiB block, it let the server run tens of mebibytes ahead into its own
    // packet queue, on top of the blocks.
    const auto got =
        libssh2_channel_read_ex(raw, 0, space.data(), std::min(space.size(), kReadAtMost));
    if (got > 0) {
      output.commit(static_cast<std::size_t>(got));
      last_output = Clock::now();
      if (output.over_limit()) {
        // Reading stops here. Closing the channel tells the server to stop sending; the
        // command itself may go on, but the session is free for the next one.
        close_channel(*session, raw, std::min(deadline, last_output + limits.silence));
        return fail(output_too_long_text(limits.output));
      }
      continue;
    }
    if (got < 0 && got != LIBSSH2_ERROR_EAGAIN)
      return fail(library_error_message(session->native(), static_cast<int>(got)));
    // Empty reads come only at the end of the stream (or when the server closed without an
    // end-of-file mark); asking again would spin.
    if (got == 0 || libssh2_channel_eof(raw))
      break;
    // Shut by disconnect_ssh: the library fails on the socket at once wherever the system
    // wakes the wait below; this catches the systems where only the next slice ends it.
    if (session->interrupted())
      return fail(library_error_message(nullptr, LIBSSH2_ERROR_SOCKET_DISCONNECT));
    const auto now = Clock::now();
    if (now >= deadline) {
      close_channel(*session, raw, now + limits.silence);
      return fail(time_limit_text(limits.whole));
    }
    if (now >= last_output + limits.silence)
      return fail(kSilenceText);
    wait_for_socket(*session, std::min({deadline, last_output + limits.silence, now + kSlice}));
  }
  output.finish();
  if (!output.valid())
    return fail(kNotUtf8Text);

  // The output has ended, and with it the answer. The server closes its side only once the
  // command has exited: a command that closed its output and runs on would hold the call
  // until then. Closing from here asks for the server's close at once.
  close_channel(*session, raw, std::min(deadline, Clock::now() + limits.silence));
  return output;
}

}  // namespace kelti::ssh
