// One command on an open, authenticated session: a channel of its own, standard error
// ignored, the "exec" request, and standard output read to its end into text blocks that
// are checked as UTF-8 while they arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "ssh/session.hpp"
#include "text/quantity_text.hpp"
#include "text/text_blocks.hpp"

namespace kelti::ssh {

// "Command output exceeded 256 MiB": the refusal of output past `limit` bytes.
inline std::string output_too_long_text(std::size_t limit) {
  return "Command output exceeded " + text::size_text(limit);
}
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";
// What the library says when a wait on the socket runs out; a silent command gets the same.
inline constexpr std::string_view kSilenceText = "Timed out waiting on socket";

struct RunLimits {
  // More than this many bytes of output are refused with output_too_long_text.
  std::size_t output;
  // The longest wait for the next bytes of standard output: the session's time-out.
  std::chrono::milliseconds silence;
  // The whole run, from the exec request to the end of the output.
  std::chrono::milliseconds whole;
};

// "Command did not finish within 10 minutes": the refusal of a command that ran past
// `whole`, in minutes when it is a whole number of them, else in seconds.
std::string time_limit_text(std::chrono::milliseconds whole);

// The command's standard output once it has ended, or the rejection text. The answer does
// not wait for the command itself to end: one that closes its output and runs on is
// answered with what it wrote.
Result<text::TextBlocks> run_command(const std::shared_ptr<Session>& session,
                                     const std::string& command, const RunLimits& limits);

}  // namespace kelti::ssh
