#include "diagnostics/diagnostic_log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "files/private_file.hpp"
#include "text/log_text.hpp"

namespace kelti::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "kelti-tool.log";

fs::path older_file(const fs::path& folder, int number) {
  return folder / ("kelti-tool." + std::to_string(number) + ".log");
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "error";
    case Level::Warning:
      return "warning";
    case Level::Info:
      return "info";
  }
  return "info";
}

std::string local_time_text() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#ifdef _WIN32
  ::localtime_s(&local, &seconds);
#else
  ::localtime_r(&seconds, &local);
#endif
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
  return text;
}

DiagnosticLog::DiagnosticLog(LogLimits limits) : limits_(limits) {}

void DiagnosticLog::write_to(const fs::path& folder) {
  std::string failure;
  {
    std::lock_guard lock(lock_);
    folder_ = folder;
    file_.reset();
    file_failed_ = false;
    if (auto made = files::make_private_folder(folder); !made) {
      failure = made.error();
    } else if (auto opened = files::AppendFile::open(folder / kFileName); !opened) {
      failure = opened.error();
    } else {
      file_.emplace(std::move(opened).value());
    }
    if (!failure.empty())
      file_failed_ = true;
  }
  if (!failure.empty())
    add(Level::Warning, "program",
        "The log is kept in memory only: its file cannot be written (" + failure + ").");
}

void DiagnosticLog::add(Level level, std::string_view source, std::string_view text) {
  std::lock_guard lock(lock_);
  LogLine line{++last_, local_time_text(), level, std::string(source), text::log_text(text)};
  write_locked(line);
  lines_.push_back(std::move(line));
  while (lines_.size() > limits_.lines_in_memory)
    lines_.pop_front();
}

std::string DiagnosticLog::file_line(const LogLine& line) {
  std::string written = line.time;
  written += ' ';
  written += level_name(line.level);
  written += ' ';
  written += line.source;
  written += ": ";
  written += line.text;
  return written;
}

void DiagnosticLog::write_locked(const LogLine& line) {
  if (!file_)
    return;
  const std::string written = file_line(line) + "\n";
  if (file_->size() > 0 && file_->size() + written.size() > limits_.file_size)
    rotate_locked();
  if (!file_)
    return;
  if (auto appended = file_->append(written); !appended)
    give_up_file_locked("cannot write " + files::path_text(folder_ / kFileName) + ": " +
                        appended.error());
}

void DiagnosticLog::rotate_locked() {
  file_.reset();
  std::error_code ignored;
  // The oldest goes; each other moves one place on; a failed move leaves a file to be
  // overwritten by the next, never a log that grows without bound.
  fs::remove(older_file(folder_, limits_.older_files), ignored);
  for (int number = limits_.older_files - 1; number >= 1; --number)
    fs::rename(older_file(folder_, number), older_file(folder_, number + 1), ignored);
  std::error_code moved;
  if (limits_.older_files >= 1)
    fs::rename(folder_ / kFileName, older_file(folder_, 1), moved);
  else
    fs::remove(folder_ / kFileName, moved);
  if (moved) {
    give_up_file_locked("cannot move " + files::path_text(folder_ / kFileName) +
                        " aside: " + moved.message());
    return;
  }
  auto opened = files::AppendFile::open(folder_ / kFileName);
  if (!opened) {
    give_up_file_locked(opened.error());
    return;
  }
  file_.emplace(std::move(opened).value());
}

void DiagnosticLog::give_up_file_locked(const std::string& why) {
  file_.reset();
  if (file_failed_)
    return;
  file_failed_ = true;
  // Said once, in memory: the file is what failed.
  LogLine line{++last_, local_time_text(), Level::Warning, "program",
               text::log_text("The log is kept in memory only from now on: " + why + ".")};
  lines_.push_back(std::move(line));
}

std::vector<LogLine> DiagnosticLog::lines_after(std::uint64_t after) const {
  std::lock_guard lock(lock_);
  std::vector<LogLine> newer;
  // Lines are held in seq order: skip straight to the first newer one.
  const std::uint64_t first = lines_.empty() ? 0 : lines_.front().seq;
  std::size_t from = after < first ? 0 : static_cast<std::size_t>(after - first + 1);
  for (std::size_t i = from; i < lines_.size(); ++i)
    newer.push_back(lines_[i]);
  return newer;
}

std::uint64_t DiagnosticLog::last() const {
  std::lock_guard lock(lock_);
  return last_;
}

std::optional<fs::path> DiagnosticLog::file() const {
  std::lock_guard lock(lock_);
  if (!file_)
    return std::nullopt;
  return folder_ / kFileName;
}

DiagnosticLog& log() {
  static DiagnosticLog instance;
  return instance;
}

void note(Level level, std::string_view source, std::string_view text) {
  log().add(level, source, text);
}

std::optional<fs::path> log_folder() {
#ifdef _WIN32
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0')
    return std::nullopt;
  return fs::path(local) / "keltiTool" / "logs";
#else
  const char* state = std::getenv("XDG_STATE_HOME");
  // Relative values are to be ignored, as the XDG rules say.
  if (state != nullptr && *state != '\0' && fs::path(state).is_absolute())
    return fs::path(state) / "kelti-tool" / "logs";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return std::nullopt;
  return fs::path(home) / ".local" / "state" / "kelti-tool" / "logs";
#endif
}

}  // namespace kelti::diagnostics

namespace kelti::diagnostics {

void report(Level level, std::string_view source, std::string_view text) {
  const std::string line = "kelti tool: " + text::log_text(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  note(level, source, text);
}

}  // namespace kelti::diagnostics
