#include "bridge/wire.hpp"

#include <string_view>
#include <utility>

#include "bridge/message_reader.hpp"

namespace kelti::bridge::wire {

namespace {

constexpr std::string_view kNotALineCall =
    "a call is an object with a numeric \"id\" and a string \"cmd\"";

// The C1 controls (NEL among them), U+2028 and U+2029 in a JSON text that the library wrote
// with its characters as they are, written as escapes instead, as our own string writer does:
// they can stand only inside its strings. Their UTF-8 starts with a lead byte, never inside
// another character.
void escape_line_ends(std::string& json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  std::size_t copied = 0;
  for (std::size_t at = 0; at + 1 < json.size(); ++at) {
    const auto lead = static_cast<unsigned char>(json[at]);
    const auto next = static_cast<unsigned char>(json[at + 1]);
    std::size_t length = 0;
    unsigned code_point = 0;
    if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) {
      length = 2;
      code_point = next;
    } else if (lead == 0xE2 && next == 0x80 && at + 2 < json.size() &&
               (json[at + 2] == '\xA8' || json[at + 2] == '\xA9')) {
      length = 3;
      code_point = json[at + 2] == '\xA8' ? 0x2028 : 0x2029;
    }
    if (length == 0)
      continue;
    escaped.append(json, copied, at - copied);
    escaped += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
      escaped += kHex[(code_point >> shift) & 0xF];
    at += length - 1;
    copied = at + 1;
  }
  if (copied == 0)
    return;
  escaped.append(json, copied);
  json = std::move(escaped);
}

// An outcome's value as JSON text. Strings, the large part of every answer, go through our
// own writer; anything else is small (the Wi-Fi list) and printed by the JSON library.
void write_value(ByteSink& sink, const Outcome& answer, NonAscii non_ascii) {
  if (const auto* text = answer.text()) {
    write_json_string(sink, *text, non_ascii);
    return;
  }
  const Json& value = *answer.json();
  if (value.is_string()) {
    write_json_string(sink, value.get_ref<const std::string&>(), non_ascii);
    return;
  }
  std::string json =
      value.dump(-1, ' ', non_ascii == NonAscii::Escaped, Json::error_handler_t::replace);
  if (non_ascii == NonAscii::Raw)
    escape_line_ends(json);
  sink.write(json);
}

std::string literal(std::string_view text) {
  std::string quoted;
  StringSink sink(quoted);
  write_json_string(sink, text, NonAscii::Escaped);
  return quoted;
}

Result<PageMessage> read_fields(Json& json) {
  if (!json.is_object())
    return fail("a bridge message is not a JSON object");
  auto token = json.find("token");
  auto id = json.find("id");
  auto kind = json.find("kind");
  if (token == json.end() || !token->is_string() || id == json.end() || !id->is_number_integer() ||
      kind == json.end() || !kind->is_string()) {
    return fail("a bridge message needs a token, an integer id and a kind");
  }
  PageMessage message;
  message.token = token->get<std::string>();
  message.id = id->get<std::int64_t>();
  if (*kind == "invoke") {
    auto command = json.find("cmd");
    if (command == json.end() || !command->is_string())
      return fail("a bridge call needs a command name");
    message.kind = PageMessage::Kind::Invoke;
    message.command = command->get<std::string>();
    auto args = json.find("args");
    message.args = args == json.end() ? Json::object() : std::move(*args);
  } else if (*kind == "confirm") {
    auto text_member = json.find("message");
    if (text_member == json.end() || !text_member->is_string())
      return fail("a confirm call needs a message");
    message.kind = PageMessage::Kind::Confirm;
    message.message = text_member->get<std::string>();
  } else if (*kind == "log") {
    auto level = json.find("level");
    auto text_member = json.find("text");
    if (level == json.end() || !level->is_string() || text_member == json.end() ||
        !text_member->is_string()) {
      return fail("a log message needs a level and a text");
    }
    message.kind = PageMessage::Kind::Log;
    message.level = level->get<std::string>();
    message.message = text_member->get<std::string>();
  } else if (*kind == "save_support_file") {
    message.kind = PageMessage::Kind::SaveSupportFile;
  } else {
    return fail("unknown bridge message kind");
  }
  return message;
}

}  // namespace

Result<LineCall, LineRefusal> read_line_call(std::string_view line) {
  auto read = read_message(line);
  std::string reason = std::move(read.refusal);
  if (reason.empty()) {
    Json& call = read.value;
    auto id = call.is_object() ? call.find("id") : call.end();
    auto command = call.is_object() ? call.find("cmd") : call.end();
    if (id != call.end() && id->is_number() && command != call.end() && command->is_string()) {
      auto args = call.find("args");
      return LineCall{*id, command->get<std::string>(),
                      args == call.end() ? Json() : std::move(*args)};
    }
    reason = kNotALineCall;
  }
  auto id = skim_member(line, "id");
  return fail(LineRefusal{id && id->is_number() ? *id : Json(nullptr), std::move(reason)});
}

void write_answer_line(ByteSink& sink, const Json& id, const Outcome& answer) {
  sink.write(R"({"id":)");
  sink.write(id.dump());
  sink.write(answer.ok() ? R"(,"ok":)" : R"(,"err":)");
  write_value(sink, answer, NonAscii::Raw);
  sink.write("}");
}

namespace {

// A message that cannot be taken, and the call it belongs to when its text still names it.
UnreadMessage unread_message(std::string_view text, std::string reason) {
  UnreadMessage unread{std::move(reason), std::nullopt, std::nullopt};
  auto token = skim_member(text, "token");
  auto id = skim_member(text, "id");
  if (token && token->is_string() && id && id->is_number_integer()) {
    unread.token = token->get<std::string>();
    unread.id = id->get<std::int64_t>();
  }
  return unread;
}

}  // namespace

Result<PageMessage, UnreadMessage> read_page_message(std::string_view text) {
  auto read = read_message(text);
  std::string reason = read.refusal;
  if (reason.empty()) {
    auto fields = read_fields(read.value);
    if (fields)
      return std::move(fields).value();
    reason = fields.error();
  }
  return fail(unread_message(text, std::move(reason)));
}

UnreadMessage untaken_page_message(std::string_view head, UntakenText why) {
  return unread_message(head, why == UntakenText::TooLarge ? std::string(too_large_message_text())
                                                           : std::string(lone_surrogate_text()));
}

std::string answer_script(std::string_view token, std::int64_t id, const Outcome& answer) {
  // The answer goes in as a JSON text written in ASCII only: a literal, read by the page's
  // parser as data, never code, and without a second encoding that would double a large
  // result once more on its way to the page.
  std::string script = "window.__KELTI_ANSWER__(" + literal(token) + "," + std::to_string(id) +
                       "," + (answer.ok() ? "true" : "false") + ",";
  if (const auto* text = answer.text())
    script.reserve(script.size() + text->size() + 64);
  StringSink sink(script);
  write_value(sink, answer, NonAscii::Escaped);
  script += ");";
  return script;
}

std::optional<AnswerBody> large_answer_body(Outcome& answer) {
  if (auto* text = answer.text()) {
    if (text->size() <= kScriptAnswerLimit)
      return std::nullopt;
    return AnswerBody{BodyKind::Text, std::move(*text)};
  }
  const Json& value = *answer.json();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() <= kScriptAnswerLimit)
      return std::nullopt;
    return AnswerBody{BodyKind::Text, text::TextBlocks::from(text)};
  }
  std::string json = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (json.size() <= kScriptAnswerLimit)
    return std::nullopt;
  return AnswerBody{BodyKind::Json, text::TextBlocks::from(json)};
}

const char* body_kind_name(BodyKind kind) {
  return kind == BodyKind::Text ? "text" : "json";
}

std::string answer_body_script(std::string_view token, std::int64_t id, bool ok,
                               std::string_view name, BodyKind kind) {
  return "window.__KELTI_ANSWER_BODY__(" + literal(token) + "," + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + literal(name) + "," + literal(body_kind_name(kind)) + ");";
}

std::string console_script(std::string_view level, std::string_view text) {
  return "console." + std::string(level) + "(" + literal(text) + ");";
}

}  // namespace kelti::bridge::wire
