// kelti-bridge: the command table without a window. Reads one JSON call per line on
// standard input, {"id": <number>, "cmd": "<name>", "args": <any JSON>}, and writes one
// line per answer, {"id": ..., "ok": <result>} or {"id": ..., "err": "<text>"}, in the
// order the answers complete. Integration tests and scripts drive the native commands
// through it with the same dispatch code as the program.
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "bridge/dispatcher.hpp"
#include "bridge/message_reader.hpp"
#include "commands.hpp"
#include "standard_output.hpp"

namespace {

using kelti::bridge::Json;

// {"id":<id>,"ok":<result>} or {"id":<id>,"err":"<text>"}, streamed: a result can be
// hundreds of megabytes and is not copied into a line first.
void print_answer(const Json& id, const kelti::bridge::Answer& answer) {
  kelti::print_line_with([&](std::ostream& out) {
    out << R"({"id":)" << id.dump() << (answer.ok ? R"(,"ok":)" : R"(,"err":)");
    nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                  Json::error_handler_t::replace);
    serializer.dump(answer.value, false, false, 0);
    out << '}';
  });
}

// Rejects a line that is not a call: for the line's call when its id can still be found,
// else with id null.
void reject_line(std::string_view line, const std::string& reason) {
  auto id = kelti::bridge::skim_member(line, "id");
  print_answer(id && id->is_number() ? *id : Json(nullptr), {false, Json(reason)});
}

// One line of standard input, without its line feed, holding at most `limit` + 1 bytes:
// a longer line is cut there (and refused for its size) and the rest of it skipped, so
// that no line is held whole however long it is. False at the end of the input.
bool read_line(std::streambuf& input, std::string& line, std::size_t limit) {
  line.clear();
  using traits = std::streambuf::traits_type;
  for (auto c = input.sbumpc(); !traits::eq_int_type(c, traits::eof()); c = input.sbumpc()) {
    if (traits::to_char_type(c) == '\n')
      return true;
    if (line.size() <= limit)
      line.push_back(traits::to_char_type(c));
  }
  return !line.empty();
}

}  // namespace

int main() {
#ifdef _WIN32
  // Lines end in "\n" on every system: no "\r" added on the way out, none taken on the way in.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const auto table = kelti::make_command_table();
  kelti::bridge::Dispatcher dispatcher(table);

  std::string line;
  while (read_line(*std::cin.rdbuf(), line, kelti::bridge::kMessageSizeLimit)) {
    if (line.empty() || line == "\r")
      continue;
    auto read = kelti::bridge::read_message(line);
    if (!read.refusal.empty()) {
      reject_line(line, read.refusal);
      continue;
    }
    Json& call = read.value;
    if (!call.is_object() || !call.contains("id") || !call["id"].is_number() ||
        !call.contains("cmd") || !call["cmd"].is_string()) {
      reject_line(line, "a call is an object with a numeric \"id\" and a string \"cmd\"");
      continue;
    }
    Json id = call["id"];
    Json args = call.contains("args") ? std::move(call["args"]) : Json();
    dispatcher.dispatch(call["cmd"].get<std::string>(), args,
                        [id](kelti::bridge::Answer answer) { print_answer(id, answer); });
  }
  dispatcher.wait_until_idle();
  return 0;
}
