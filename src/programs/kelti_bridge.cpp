// kelti-bridge: the command table without a window. Reads one JSON call per line on
// standard input, {"id": <number>, "cmd": "<name>", "args": <any JSON>}, and writes one
// line per answer, {"id": ..., "ok": <result>} or {"id": ..., "err": "<text>"}, in the
// order the answers complete; nothing else goes to standard output (commands' log lines go
// to standard error). Integration tests and scripts drive the native commands through it
// with the same dispatch code as the program.
//
// `kelti-bridge --describe <file>` writes the command table's names and argument keys as
// JSON to the file instead (the build does, for the console's tests); `--log-folder
// <folder>` writes the diagnostic log there, which is otherwise kept in memory only.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "bridge/dispatcher.hpp"
#include "bridge/message_reader.hpp"
#include "bridge/wire.hpp"
#include "commands/command_table.hpp"
#include "diagnostics/about.hpp"
#include "diagnostics/diagnostic_log.hpp"
#include "output/standard_output.hpp"
#include "standard_streams.hpp"

namespace {

using kelti::bridge::Json;
using kelti::bridge::Outcome;

void print_answer(const Json& id, const Outcome& answer) {
  kelti::print_line_with([&](kelti::bridge::ByteSink& sink) {
    kelti::bridge::wire::write_answer_line(sink, id, answer);
  });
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

int run(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in "\n" on every system: no "\r" added on the way out, none taken on the way in.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // Escaped text goes out through a buffer of a mebibyte: an output full of line feeds
  // would otherwise reach the pipe a few kilobytes at a time.
  static char output_buffer[1 << 20];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
#if defined(__linux__)
  // A pipe holds 64 KiB by default: a large answer then crosses it in thousands of turns
  // between the two processes. One mebibyte is the most an unprivileged process may ask
  // for; when standard output is not a pipe, or the system refuses, nothing changes.
  ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif

  // Standard output carries answers and nothing else: what commands log (the TCP exchange's
  // two lines, with the peer's reply) goes to standard error, one record per line.
  kelti::set_command_log(kelti::CommandLog::StandardError);
  const auto table = kelti::make_command_table();
  if (argc == 3 && std::string_view(argv[1]) == "--describe") {
    std::ofstream file(argv[2], std::ios::binary);
    file << kelti::bridge::describe(table).dump(2) << '\n';
    return file.good() ? 0 : 1;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--log-folder") {
    kelti::diagnostics::log().write_to(argv[2]);
  } else if (argc != 1) {
    std::cerr << "usage: kelti-bridge [--describe <file> | --log-folder <folder>]\n";
    return 2;
  }
  {
    namespace diagnostics = kelti::diagnostics;
    diagnostics::About about;
    about.program = diagnostics::program_description("kelti-bridge");
    about.system = diagnostics::system_description();
    diagnostics::note(diagnostics::Level::Info, "program",
                      "Started " + about.program + " on " + about.system + ".");
    diagnostics::set_about(std::move(about));
  }
  kelti::bridge::Dispatcher dispatcher(table);

  std::string line;
  while (read_line(*std::cin.rdbuf(), line, kelti::bridge::kMessageSizeLimit)) {
    if (line.empty() || line == "\r")
      continue;
    auto read = kelti::bridge::wire::read_line_call(line);
    if (!read) {
      print_answer(read.error().id, Outcome::rejection(read.error().reason));
      continue;
    }
    auto& call = read.value();
    dispatcher.dispatch(call.command, call.args,
                        [id = call.id](Outcome answer) { print_answer(id, answer); });
  }
  dispatcher.wait_until_idle();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kelti::open_closed_standard_streams();
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    // Calls answer their own failures; this is only the driver itself (no memory, say).
    std::cerr << "kelti-bridge: " << error.what() << "\n";
    return 1;
  }
}
