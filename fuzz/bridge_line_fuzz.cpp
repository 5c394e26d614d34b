// kelti-bridge's line reader: one line of standard input, read and checked as a call, and
// the id of a refused line found for its answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/message_reader.hpp"
#include "commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto table = kelti::make_command_table();
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto read = kelti::bridge::read_message(line);
  if (!read.refusal.empty()) {
    (void)kelti::bridge::skim_member(line, "id");
    return 0;
  }
  const auto& call = read.value;
  if (call.is_object() && call.contains("cmd") && call["cmd"].is_string()) {
    if (const auto* command = table.find(call["cmd"].get<std::string>())) {
      (void)kelti::bridge::decode_arguments(
          *command, call.contains("args") ? call["args"] : kelti::bridge::Json());
    }
  }
  (void)call.dump();
  return 0;
}
