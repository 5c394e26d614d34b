// Reading one call message, whatever arrives: the window's page messages and kelti-bridge's
// lines both come through here.
//
// A message is refused without recursion when it is too large, holds too many values or is
// nested too deeply (the JSON library copies and prints values recursively, so a message of
// 100,000 nested arrays would overflow the stack later), and a lone surrogate is refused
// with a text that says so. The page sends a few short members per call: the limits are
// far above that, and keep what one message costs in memory and time small: the parser's
// values cost many times the bytes of their text. A refused message that still shows which call it
// belongs to gets that call rejected: every call is answered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.hpp"

namespace kelti::bridge {

inline constexpr std::size_t kMessageSizeLimit = std::size_t{1} << 20;
inline constexpr int kMessageDepthLimit = 64;
// Values of every kind, objects and arrays included (member names are not counted).
inline constexpr std::size_t kMessageValueLimit = 10000;

struct ReadMessage {
  Json value;           // the message, when `refusal` is empty
  std::string refusal;  // why it cannot be taken
};

ReadMessage read_message(std::string_view text);

// The refusals of a message too large to read, and of one that is not Unicode text, also
// for the window, which may refuse a message before it has its text whole.
std::string too_large_message_text();
std::string_view lone_surrogate_text();

// The value of one member of the top-level object, found by a scan that neither parses
// nor validates the rest of the text: how the call of an unreadable message is found.
// Only string and number values are read; anything else gives nothing.
std::optional<Json> skim_member(std::string_view text, std::string_view key);

}  // namespace kelti::bridge
