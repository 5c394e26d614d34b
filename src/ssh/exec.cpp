#include "ssh/exec.hpp"

#include <algorithm>

#include "ssh/library.hpp"

namespace kelti::ssh {

namespace {

constexpr std::size_t kReadAtMost = std::size_t{1} << 20;

}  // namespace

std::variant<bridge::TextBlocks, std::string> run_command(const std::shared_ptr<Session>& session,
                                                          const std::string& command,
                                                          std::size_t output_limit) {
  // Refused before anything is sent, the channel's opening included.
  if (contains_nul(command))
    return nul_byte_text();

  auto opened =
      Channel::open(session, LIBSSH2_CHANNEL_WINDOW_DEFAULT, LIBSSH2_CHANNEL_PACKET_DEFAULT);
  if (auto* refusal = std::get_if<std::string>(&opened))
    return std::move(*refusal);
  auto channel = std::get<std::unique_ptr<Channel>>(std::move(opened));
  LIBSSH2_CHANNEL* raw = channel->get();

  // Standard error is not wanted, and must not be left queued either: libssh2 1.10 then
  // never reports end of file (a read loop spins) and, past the receive window, stalls the
  // channel for good.
  if (int rc = libssh2_channel_handle_extended_data2(raw, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
      rc != 0) {
    return session->error_text(rc);
  }
  if (int rc = libssh2_channel_process_startup(raw, "exec", 4, command.data(),
                                               static_cast<unsigned int>(command.size()));
      rc != 0) {
    return session->error_text(rc);
  }

  // Read straight into the blocks the answer is written from.
  bridge::TextBlocks output(output_limit);
  while (!libssh2_channel_eof(raw)) {
    auto space = output.space();
    // libssh2 widens the channel's receive window to fit the buffer it is given: handed the
    // free end of a 64 MiB block, it let the server run tens of mebibytes ahead into its own
    // packet queue, on top of the blocks.
    const auto got =
        libssh2_channel_read_ex(raw, 0, space.data(), std::min(space.size(), kReadAtMost));
    if (got < 0)
      return library_error_message(session->get(), static_cast<int>(got));
    // Blocking reads come back empty only at the end of the stream (or when the server
    // closed without an end-of-file mark); asking again would spin.
    if (got == 0)
      break;
    output.commit(static_cast<std::size_t>(got));
    if (output.over_limit()) {
      // Reading stops here. Closing the channel tells the server to stop sending; the
      // command itself may go on, but the session is free for the next one.
      libssh2_channel_close(raw);
      return output_too_long_text(output_limit);
    }
  }
  output.finish();
  if (!output.valid())
    return std::string(kNotUtf8Text);

  if (int rc = libssh2_channel_wait_closed(raw); rc != 0)
    return session->error_text(rc);
  libssh2_channel_close(raw);
  return output;
}

}  // namespace kelti::ssh
