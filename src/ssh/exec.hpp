// One command on an open, authenticated session: a channel of its own, standard error
// ignored, the "exec" request, and standard output read to its end into text blocks that
// are checked as UTF-8 while they arrive.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/text_blocks.hpp"
#include "ssh/session.hpp"
#include "text/quantity_text.hpp"

namespace kelti::ssh {

// "Command output exceeded 256 MiB": the refusal of output past `limit` bytes.
inline std::string output_too_long_text(std::size_t limit) {
  return "Command output exceeded " + text::size_text(limit);
}
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// The command's standard output, or the rejection text. More than `output_limit` bytes of
// output are refused with output_too_long_text.
std::variant<bridge::TextBlocks, std::string> run_command(const std::shared_ptr<Session>& session,
                                                          const std::string& command,
                                                          std::size_t output_limit);

}  // namespace kelti::ssh
