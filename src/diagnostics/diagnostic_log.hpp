// The diagnostic log a technician reads: what the console wrote to its diagnostic console,
// what the window and the commands saw go wrong, and the program's own events, each line with
// its local time, level and source. One owner for the whole process, so that a reload of the
// console loses nothing: bounded in memory, and written to a file that is rotated by size.
//
// No password and no Wi-Fi key is ever given to it: callers log addresses, outcomes and
// fingerprints, never a call's secret arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/log_file.hpp"

namespace kelti::diagnostics {

enum class Level { Error, Warning, Info };

// "error", "warning" or "info".
std::string_view level_name(Level level);

struct LogLine {
  std::uint64_t seq;  // from 1, one more for each line logged
  std::string time;   // local, "YYYY-MM-DD HH:MM:SS.mmm"
  Level level;
  std::string source;  // who saw it: "page", "window", "program", "ssh", "router", "wifi", "check"
  std::string text;    // one line, escaped and cut as every log line is
};

struct LogLimits {
  std::size_t lines_in_memory = 5000;
  // A file that reaches this size is moved aside, and so are the older ones, as far as
  // `older_files`; the oldest goes.
  std::uintmax_t file_size = std::uintmax_t{1} << 20;
  int older_files = 3;
};

class DiagnosticLog {
 public:
  explicit DiagnosticLog(LogLimits limits = {});

  // From now on every line is also written to kelti-tool.log in `folder` (made owner-only
  // when missing). Where that cannot be done, the log goes on in memory and says so once.
  void write_to(const std::filesystem::path& folder);

  void add(Level level, std::string_view source, std::string_view text);

  // The lines held whose seq is greater than `after`, oldest first.
  std::vector<LogLine> lines_after(std::uint64_t after) const;
  // The seq of the newest line logged; 0 before the first.
  std::uint64_t last() const;
  // The file being written, when there is one.
  std::optional<std::filesystem::path> file() const;

  // How a line is written in the file and the support file:
  // "2026-12-18 09:31:02.123 error page: <text>".
  static std::string file_line(const LogLine& line);

 private:
  void write_locked(const LogLine& line);
  void rotate_locked();
  void give_up_file_locked(const std::string& why);

  const LogLimits limits_;
  mutable std::mutex lock_;
  std::deque<LogLine> lines_;
  std::uint64_t last_ = 0;
  std::filesystem::path folder_;
  std::optional<files::AppendFile> file_;
  bool file_failed_ = false;
};

// The process's log, which everything in the program writes to.
DiagnosticLog& log();

// Adds a line to the process's log.
void note(Level level, std::string_view source, std::string_view text);

// Where the program keeps its log: %LOCALAPPDATA%\keltiTool\logs on Windows, else
// $XDG_STATE_HOME/kelti-tool/logs or ~/.local/state/kelti-tool/logs. Nothing when neither
// can be found.
std::optional<std::filesystem::path> log_folder();

// The local time now as a log line gives it.
std::string local_time_text();

}  // namespace kelti::diagnostics

namespace kelti::diagnostics {

// What the program itself reports on the go (a warning of the window's, a page that ended):
// one line on standard error, "<program>: <text>", escaped and cut as every log line is,
// and the same line in the diagnostic log.
void report(Level level, std::string_view source, std::string_view text);

}  // namespace kelti::diagnostics
