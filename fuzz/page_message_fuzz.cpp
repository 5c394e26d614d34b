// The window's page messages: whatever the page (or a script in it) posts is read, and an
// invoke's arguments are decoded for every command of the table, without running any.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "bridge/command.hpp"
#include "commands.hpp"
#include "shell/bridge_script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto table = kelti::make_command_table();
  auto parsed =
      kelti::shell::parse_page_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto* message = std::get_if<kelti::shell::PageMessage>(&parsed)) {
    for (const auto& name : table.names()) {
      (void)kelti::bridge::decode_arguments(*table.find(name), message->args);
    }
    // The answer carries the message's own texts back to the page.
    (void)kelti::shell::answer_script(message->token, message->id,
                                      {true, kelti::bridge::Json(message->command)});
    (void)message->args.dump();
  }
  return 0;
}
