#include "remote_command.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ssh/library.hpp"
#include "ssh/session.hpp"

namespace kelti {
namespace {

using bridge::Outcome;

// Standard output gathered in blocks that grow with it, joined once at the end. A single
// growing string would copy itself at every step and briefly hold twice the output; the
// blocks are released one by one while they are joined. It holds at most `limit` + 1
// bytes: one byte past the limit is enough to know that the output is too long.
class OutputBuffer {
 public:
  explicit OutputBuffer(std::size_t limit) : limit_(limit) {}

  bool over_limit() const { return total_ > limit_; }

  std::pair<char*, std::size_t> space() {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().size) {
      const std::size_t wanted = std::clamp(total_, kSmallest, kLargest);
      const std::size_t size = std::min(wanted, limit_ + 1 - total_);
      blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
    }
    auto& block = blocks_.back();
    return {block.data.get() + block.used, block.size - block.used};
  }

  void commit(std::size_t count) {
    blocks_.back().used += count;
    total_ += count;
  }

  std::string take() {
    std::string joined;
    joined.reserve(total_);
    for (auto& block : blocks_) {
      joined.append(block.data.get(), block.used);
      block.data.reset();
    }
    blocks_.clear();
    total_ = 0;
    return joined;
  }

 private:
  static constexpr std::size_t kSmallest = 64 * 1024;
  static constexpr std::size_t kLargest = 64 * 1024 * 1024;
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size;
    std::size_t used;
  };
  std::size_t limit_;
  std::vector<Block> blocks_;
  std::size_t total_ = 0;
};

constexpr std::string_view kOutputTooLong = "Command output exceeded 256 MiB";

Outcome execute(ssh::SessionStore& store, const std::string& command) {
  auto& sessions = store.SSH_SESSION;
  std::lock_guard session_lock(sessions.lock);
  if (!sessions.session)
    return Outcome::rejection("SSH session not initialized");
  ssh::Session& session = *sessions.session;
  if (!libssh2_userauth_authenticated(session.get())) {
    return Outcome::rejection("SSH session not authenticated");
  }
  // Refused before anything is sent, the channel's opening included.
  if (ssh::contains_nul(command))
    return Outcome::rejection(ssh::nul_byte_text());

  auto opened = ssh::Channel::open(sessions.session, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                   LIBSSH2_CHANNEL_PACKET_DEFAULT);
  if (auto* refusal = std::get_if<std::string>(&opened))
    return Outcome::rejection(*refusal);
  // Declared after the lock: the channel is freed before the next command may start.
  auto channel = std::get<std::unique_ptr<ssh::Channel>>(std::move(opened));
  LIBSSH2_CHANNEL* raw = channel->get();

  // Standard error is not wanted, and must not be left queued either: libssh2 1.10 then
  // never reports end of file (a read loop spins) and, past the receive window, stalls the
  // channel for good.
  if (int rc = libssh2_channel_handle_extended_data2(raw, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
      rc != 0) {
    return Outcome::rejection(session.error_text(rc));
  }
  if (int rc = libssh2_channel_process_startup(raw, "exec", 4, command.data(),
                                               static_cast<unsigned int>(command.size()));
      rc != 0) {
    return Outcome::rejection(session.error_text(rc));
  }

  OutputBuffer buffer(kOutputLimit);
  while (!libssh2_channel_eof(raw)) {
    auto [space, room] = buffer.space();
    const auto got = libssh2_channel_read_ex(raw, 0, space, room);
    if (got < 0) {
      return Outcome::rejection(ssh::library_error_message(session.get(), static_cast<int>(got)));
    }
    // Blocking reads come back empty only at the end of the stream (or when the server
    // closed without an end-of-file mark); asking again would spin.
    if (got == 0)
      break;
    buffer.commit(static_cast<std::size_t>(got));
    if (buffer.over_limit()) {
      // Reading stops here. Closing the channel tells the server to stop sending; the
      // command itself may go on, but the session is free for the next one.
      libssh2_channel_close(raw);
      return Outcome::rejection(std::string(kOutputTooLong));
    }
  }
  std::string output = buffer.take();
  if (!ssh::is_valid_utf8(output))
    return Outcome::rejection("stream did not contain valid UTF-8");

  if (int rc = libssh2_channel_wait_closed(raw); rc != 0) {
    return Outcome::rejection(session.error_text(rc));
  }
  libssh2_channel_close(raw);
  return Outcome::success(std::move(output));
}

}  // namespace

bridge::Outcome execute_ssh_command(ssh::SessionStore& store, const bridge::Arguments& args) {
  try {
    return execute(store, args.string("command"));
  } catch (const std::exception& error) {
    // Only resource exhaustion gets here (an output too large to hold, for one).
    return Outcome::rejection(std::string("SSH command failed: ") + error.what());
  }
}

}  // namespace kelti
