// kelti-bridge's line reader: one line of standard input, read and checked as a call, and
// the id of a refused line found for its answer. The bytes also go through the answer
// writer as a command's output would, and must come out as one valid JSON string. A line
// taken stays within the message limits, and one past the size limit is refused for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/json_text.hpp"
#include "bridge/wire.hpp"
#include "commands/command_table.hpp"
#include "message_limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto table = kelti::make_command_table();
  namespace bridge = kelti::bridge;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto read = bridge::wire::read_line_call(line);
  if (read) {
    // The arguments sit one level inside the call's object.
    kelti::fuzz::check_within_limits(read->args, 1);
    if (const auto* command = table.find(read->command))
      (void)bridge::decode_arguments(*command, read->args);
  }
  kelti::fuzz::check_size_limit(line);
  for (auto mode : {bridge::NonAscii::Raw, bridge::NonAscii::Escaped}) {
    std::string written;
    bridge::StringSink sink(written);
    bridge::write_json_string(sink, line, mode);
    if (!bridge::Json::accept(written))
      std::abort();
  }
  return 0;
}
