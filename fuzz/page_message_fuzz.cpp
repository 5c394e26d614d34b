// The window's page messages: whatever the page (or a script in it) posts is read, and an
// invoke's arguments are decoded for every command of the table, without running any. A
// message taken stays within the message limits, and one past the size limit is refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/command.hpp"
#include "bridge/wire.hpp"
#include "commands/command_table.hpp"
#include "message_limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto table = kelti::make_command_table();
  namespace wire = kelti::bridge::wire;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kelti::fuzz::check_size_limit(text);
  auto parsed = wire::read_page_message(text);
  if (parsed) {
    const auto& message = *parsed;
    kelti::fuzz::check_within_limits(message.args, 1);
    for (const auto& name : table.names()) {
      (void)kelti::bridge::decode_arguments(*table.find(name), message.args);
    }
    // The answer carries the message's own texts back to the page.
    (void)wire::answer_script(
        message.token, message.id,
        kelti::bridge::Outcome::success(kelti::bridge::Json(message.command)));
    (void)message.args.dump();
  }
  return 0;
}
