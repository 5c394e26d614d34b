// run_tool on Windows: the tool in a job object of its own, its two output streams read on
// threads of their own. Built only on Windows.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "text/quantity_text.hpp"
#include "text/system_text.hpp"
#include "wifi/tool_run.hpp"

namespace kelti::wifi {
namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() {
    reset();
    return &handle_;
  }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// How long the output is still read once the tool itself has ended.
constexpr std::chrono::milliseconds kReadAfterExit{500};

std::wstring wide(const std::string& utf8) {
  if (utf8.empty())
    return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

// One argument as the C runtime's parser reads it back (CommandLineToArgvW's rules): quoted
// when it holds a blank or a quote or is empty, a quote escaped by a backslash, and the
// backslashes before a quote (or before the closing quote) doubled.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty())
    line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Reads a pipe to its end on a thread of its own, into `text`, and sets `done` when it has
// ended; stops early once `total` (shared with the other stream) passes `limit`.
class PipeReader {
 public:
  PipeReader(HANDLE pipe, HANDLE done, std::atomic<std::size_t>& total, std::size_t limit,
             std::atomic<bool>& too_large)
      : thread_([this, pipe, done, &total, limit, &too_large] {
          char chunk[4096];
          DWORD got = 0;
          while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
            text_.append(chunk, got);
            if (total.fetch_add(got) + got > limit) {
              too_large = true;
              break;
            }
          }
          SetEvent(done);
        }) {}
  ~PipeReader() { join(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  void join() {
    if (thread_.joinable())
      thread_.join();
  }
  // Once joined.
  std::string& text() { return text_; }

 private:
  std::string text_;
  std::thread thread_;
};

}  // namespace

Result<ToolRun> run_tool(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& name, std::chrono::milliseconds time_limit,
                         std::size_t output_limit) {
  auto cannot_start = [&name](DWORD error) {
    return fail("cannot start " + name + " (" + text::system_error_words(static_cast<int>(error)) +
                ")");
  };
  const std::wstring wide_program = wide(program);
  std::wstring command_line;
  append_argument(command_line, wide_program);
  for (const auto& argument : arguments)
    append_argument(command_line, wide(argument));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle output_read;
  Handle output_write;
  Handle error_read;
  Handle error_write;
  if (!CreatePipe(output_read.out(), output_write.out(), &inheritable, 0) ||
      !CreatePipe(error_read.out(), error_write.out(), &inheritable, 0)) {
    return cannot_start(GetLastError());
  }
  SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(error_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_device(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));

  // Only these handles reach the tool, not every inheritable handle of the program (the SSH
  // socket among them).
  HANDLE handles[] = {output_write.get(), error_write.get(), null_device.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return cannot_start(GetLastError());
  struct AttributeList {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeList() { DeleteProcThreadAttributeList(list); }
  } attribute_list{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 sizeof handles, nullptr, nullptr)) {
    return cannot_start(GetLastError());
  }

  // The tool and whatever it starts, in a job that ends them all at once (a process can
  // leave the job only where the job allows it; this one does not): a helper that inherited
  // a pipe would otherwise keep the read open after the tool had ended, and outlive the run.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr)
    return cannot_start(GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job_limits{};
  job_limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &job_limits,
                               sizeof job_limits)) {
    return cannot_start(GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = output_write.get();
  startup.StartupInfo.hStdError = error_write.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  // A program given by its path runs from there and nowhere else; a bare name is looked up
  // as the system looks up commands.
  const bool has_path = wide_program.find_first_of(L"\\/") != std::wstring::npos;
  // Suspended until it is in the job, so that nothing it starts escapes.
  if (!CreateProcessW(has_path ? wide_program.c_str() : nullptr, command_line.data(), nullptr,
                      nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      nullptr, &startup.StartupInfo, &process)) {
    return cannot_start(GetLastError());
  }
  Handle process_handle(process.hProcess);
  Handle thread_handle(process.hThread);
  output_write.reset();
  error_write.reset();
  if (!AssignProcessToJobObject(job.get(), process_handle.get())) {
    const DWORD error = GetLastError();
    TerminateProcess(process_handle.get(), 1);
    return cannot_start(error);
  }
  ResumeThread(thread_handle.get());

  // Each stream read on a thread of its own, so that the waits below have a bound and
  // neither stream can fill up and stall the tool; ending the job closes the pipes' every
  // write end, and the reads return. The readers stop at the output limit, and the tool,
  // left to block on a full pipe, is ended with the job.
  Handle output_ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle errors_ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (output_ended.get() == nullptr || errors_ended.get() == nullptr) {
    const DWORD error = GetLastError();
    TerminateJobObject(job.get(), 1);
    return cannot_start(error);
  }
  std::atomic<std::size_t> total = 0;
  std::atomic<bool> too_large = false;
  PipeReader output(output_read.get(), output_ended.get(), total, output_limit, too_large);
  PipeReader messages(error_read.get(), errors_ended.get(), total, output_limit, too_large);

  // One deadline for the output and the tool's end: a tool that closes its output and runs
  // on holds the run no longer than one that hangs. Once the tool has ended, what it printed
  // is in the pipes: they are read a moment longer, not until whatever it started lets go.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto left = [&deadline](std::chrono::milliseconds at_most) {
    const auto rest =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(rest.count(), 0, at_most.count()));
  };
  constexpr auto kWholeLimit = std::chrono::milliseconds(INFINITE - 1);
  // Until the tool ends, the deadline passes, or the streams pass the limit.
  const HANDLE streams_ended[] = {output_ended.get(), errors_ended.get()};
  std::vector<HANDLE> waits{process_handle.get(), output_ended.get(), errors_ended.get()};
  bool ended = false;
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                                              left(kWholeLimit));
    if (woke == WAIT_OBJECT_0) {
      ended = true;
      WaitForMultipleObjects(2, streams_ended, TRUE, left(kReadAfterExit));
      break;
    }
    // A stream has ended, or stopped at the limit: wait on for the rest.
    if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + waits.size() && !too_large) {
      waits.erase(waits.begin() + (woke - WAIT_OBJECT_0));
      continue;
    }
    break;
  }
  DWORD exit_code = 0;
  if (ended)
    GetExitCodeProcess(process_handle.get(), &exit_code);
  // The tool, when it has not ended, and all it started, whether it has or not: nothing
  // outlives the run, and the pipes' last write ends close.
  TerminateJobObject(job.get(), 1);
  output.join();
  messages.join();
  if (too_large)
    return fail(name + " printed more than " + text::size_text(output_limit));
  if (!ended)
    return fail("no result within " + text::duration_text(time_limit));
  return ToolRun{std::move(output.text()), std::move(messages.text()), static_cast<int>(exit_code)};
}

}  // namespace kelti::wifi
