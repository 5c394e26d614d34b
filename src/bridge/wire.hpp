// The bridge's wire format, native side: reading a call, as the page posts it or as a line
// of kelti-bridge's input, and writing its answer, as a line, as a script for the page, or
// as a body the page fetches. The page's own side is console/src/native/entryPoint.js.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "bridge/command.hpp"
#include "bridge/json_text.hpp"
#include "text/text_blocks.hpp"

namespace kelti::bridge::wire {

// --- kelti-bridge's lines: {"id": <number>, "cmd": "<name>", "args": <any JSON>}

struct LineCall {
  Json id;
  std::string command;
  Json args;  // null when the line has none
};

// A line that is not a call; its call is rejected with `reason` under `id` (null when
// the line's id cannot be found).
struct LineRefusal {
  Json id;
  std::string reason;
};

Result<LineCall, LineRefusal> read_line_call(std::string_view line);

// {"id":<id>,"ok":<result>} or {"id":<id>,"err":"<text>"}, without the line feed, written
// in UTF-8 straight from the outcome's storage.
void write_answer_line(ByteSink& sink, const Json& id, const Outcome& answer);

// --- the page's messages: {"token", "id", "kind": "invoke", "cmd", "args"},
// {"token", "id", "kind": "confirm", "message"}, {"token", "id", "kind": "log", "level",
// "text"} (a line of the page's diagnostic console, which nothing answers) or
// {"token", "id", "kind": "save_support_file"}

// Its implicit moves are noexcept; the exception check counts the JSON library's invariant
// assertion in the move of `args` as a throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct PageMessage {
  enum class Kind { Invoke, Confirm, Log, SaveSupportFile };
  Kind kind;
  std::string token;  // identifies the document that made the call
  std::int64_t id;
  std::string command;  // Invoke
  Json args;            // Invoke
  std::string message;  // Confirm: the question; Log: the line
  std::string level;    // Log: "error", "warn", "info" or "log"
};

// A message that cannot be taken, and why.
struct UnreadMessage {
  std::string reason;
  // The call that sent it, when its token and id can still be read: that call is then
  // rejected with `reason`, so that its promise settles.
  std::optional<std::string> token;
  std::optional<std::int64_t> id;
};

Result<PageMessage, UnreadMessage> read_page_message(std::string_view text);

// Why a web view's message was not taken as text at all: longer than any call may be, so
// that it is not copied whole, or not Unicode text (a lone surrogate in the engine's own
// UTF-16), so that it is not mangled into another call.
enum class UntakenText { TooLarge, NotUnicode };

// Such a message, of which only `head` (its beginning, in UTF-8) was read: its call is
// still rejected when the head names it, with the same text as a message read whole.
UnreadMessage untaken_page_message(std::string_view head, UntakenText why);

// How many characters of an untaken message's head the window reads: the token and the id
// come first in every call.
inline constexpr std::size_t kUntakenHeadLength = 256;

// --- answers to the page

// Answers up to this size travel inside a script; larger ones as a body that the page
// fetches, which spares the web view a script several times the answer's size.
inline constexpr std::size_t kScriptAnswerLimit = std::size_t{64} << 10;

// A script that settles the page's promise for one call. The answer travels as a JSON
// text in ASCII, a literal of the page's language: it is data, never code.
std::string answer_script(std::string_view token, std::int64_t id, const Outcome& answer);

// What a large answer's body holds: the result's own text, or a JSON text.
enum class BodyKind { Text, Json };

struct AnswerBody {
  BodyKind kind;
  text::TextBlocks bytes;  // UTF-8
};

// The body of an answer when it is too large for a script, or nothing when it fits one.
// A text result is moved into the body as it is, blocks and all.
std::optional<AnswerBody> large_answer_body(Outcome& answer);

// "text" or "json": how the page names a body's kind.
const char* body_kind_name(BodyKind kind);

// A script that has the page fetch the answer's body under `name`, which the page then
// gets once.
std::string answer_body_script(std::string_view token, std::int64_t id, bool ok,
                               std::string_view name, BodyKind kind);

// A script that writes a line to the page's diagnostic console.
std::string console_script(std::string_view level, std::string_view text);

}  // namespace kelti::bridge::wire
