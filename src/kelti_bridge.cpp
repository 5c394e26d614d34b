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

void reject_line(const std::string& reason) { print_answer(Json(nullptr), {false, Json(reason)}); }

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
  while (std::getline(std::cin, line)) {
    if (line.empty() || line == "\r") continue;
    Json call = Json::parse(line, nullptr, false);
    if (call.is_discarded()) {
      reject_line("not a JSON text");
      continue;
    }
    if (!call.is_object() || !call.contains("id") || !call["id"].is_number() ||
        !call.contains("cmd") || !call["cmd"].is_string()) {
      reject_line("a call is an object with a numeric \"id\" and a string \"cmd\"");
      continue;
    }
    Json id = call["id"];
    Json args = call.contains("args") ? call["args"] : Json();
    dispatcher.dispatch(call["cmd"].get<std::string>(), args,
                        [id](kelti::bridge::Answer answer) { print_answer(id, answer); });
  }
  dispatcher.wait_until_idle();
  return 0;
}
