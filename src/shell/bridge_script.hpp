// The page's side of the bridge and the scripts that carry answers back to it.
// Free of wx, so the texts are unit-tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/dispatcher.hpp"

namespace kelti::shell {

// Name of the script message handler the page posts its calls to.
inline constexpr std::string_view kMessageHandlerName = "kelti";

// Installed before the page's own scripts run: defines window.__KELTI_NATIVE__ with
// invoke(command, args) and confirm(message), both returning promises.
std::string bridge_script();

// One message from the page.
struct PageMessage {
  enum class Kind { Invoke, Confirm };
  Kind kind;
  std::string token;  // identifies the document that made the call
  std::int64_t id;
  std::string command;  // Invoke
  bridge::Json args;    // Invoke
  std::string message;  // Confirm
};

// A message that cannot be taken, and why.
struct UnreadMessage {
  std::string reason;
  // The call that sent it, when its token and id can still be read: that call is then
  // rejected with `reason`, so that its promise settles.
  std::optional<std::string> token;
  std::optional<std::int64_t> id;
};

std::variant<PageMessage, UnreadMessage> parse_page_message(std::string_view text);

// A script that settles the page's promise for one call. The answer travels as a JSON
// text in ASCII, a literal of the page's language: it is data, never code.
std::string answer_script(const std::string& token, std::int64_t id, const bridge::Answer& answer);

// A script that writes a line to the page's diagnostic console.
std::string console_script(std::string_view level, std::string_view text);

}  // namespace kelti::shell
