#include "support/child_process.hpp"

#include <cstring>
#include <stdexcept>

#include "support/test_platform.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/spawn.hpp"
#endif

namespace kelti::testing {

#ifdef _WIN32

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty())
    return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length);
  return result;
}

// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
    return argument;
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      result.append(backslashes * 2 + 1, L'\\');
    else
      result.append(backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, L'\\');
  return result + L"\"";
}

// The environment block of this process with `changes` applied, sorted as Windows wants.
std::wstring environment_block(const std::map<std::string, std::string>& changes) {
  std::map<std::wstring, std::wstring> variables;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    // Entries such as "=C:=C:\\" name the current folder of a drive; keep them as they are.
    auto equals = text.find(L'=', 1);
    if (equals == std::wstring::npos)
      continue;
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : changes)
    variables[wide(name)] = wide(value);
  std::wstring block;
  for (const auto& [name, value] : variables)
    block += name + L"=" + value + L'\0';
  return block + L'\0';
}

}  // namespace

struct ChildProcess::Platform {
  HANDLE process = nullptr;
  HANDLE to_child = nullptr;
  HANDLE from_child = nullptr;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::string& errors_file)
    : platform_(std::make_unique<Platform>()) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr;
  HANDLE child_output = nullptr;
  if (!CreatePipe(&child_input, &platform_->to_child, &inheritable, 0))
    throw std::runtime_error("CreatePipe failed");
  if (!CreatePipe(&platform_->from_child, &child_output, &inheritable, 0)) {
    CloseHandle(child_input);
    CloseHandle(platform_->to_child);
    throw std::runtime_error("CreatePipe failed");
  }
  SetHandleInformation(platform_->to_child, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(platform_->from_child, HANDLE_FLAG_INHERIT, 0);
  // The child's diagnostics go where the test's own go, unless a file is named for them.
  HANDLE child_errors = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE errors_handle = nullptr;
  if (!errors_file.empty()) {
    errors_handle = CreateFileW(wide(native_path(errors_file)).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (errors_handle == INVALID_HANDLE_VALUE) {
      for (HANDLE end : {child_input, platform_->to_child, platform_->from_child, child_output})
        CloseHandle(end);
      throw std::runtime_error("cannot open " + errors_file);
    }
    child_errors = errors_handle;
  }

  // Only the pipe ends (and the errors file) reach the child, whatever else is inheritable
  // in this process.
  HANDLE handles[] = {child_input, child_output, errors_handle};
  const DWORD handle_count = errors_handle != nullptr ? 3 : 2;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                            handle_count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_input;
  startup.StartupInfo.hStdOutput = child_output;
  startup.StartupInfo.hStdError = child_errors;
  startup.lpAttributeList = attributes;

  const std::wstring path = wide(native_path(program));
  std::wstring command_line = quoted(path);
  for (const auto& argument : arguments)
    command_line += L" " + quoted(wide(argument));
  std::wstring block = environment_block(environment);
  PROCESS_INFORMATION started{};
  BOOL ok = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                           nullptr, &startup.StartupInfo, &started);
  DWORD error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(child_input);
  CloseHandle(child_output);
  if (errors_handle != nullptr)
    CloseHandle(errors_handle);
  if (!ok) {
    CloseHandle(platform_->to_child);
    CloseHandle(platform_->from_child);
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
  }
  CloseHandle(started.hThread);
  platform_->process = started.hProcess;
  reader_ = std::thread([this] { read_output(); });
}

ChildProcess::~ChildProcess() {
  close_input();
  if (platform_->process != nullptr) {
    TerminateProcess(platform_->process, 1);
    WaitForSingleObject(platform_->process, INFINITE);
    CloseHandle(platform_->process);
  }
  if (reader_.joinable())
    reader_.join();
  CloseHandle(platform_->from_child);
}

bool ChildProcess::write(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    if (platform_->to_child == nullptr ||
        !WriteFile(platform_->to_child, data, static_cast<DWORD>(left), &written, nullptr))
      return false;
    data += written;
    left -= written;
  }
  return true;
}

void ChildProcess::close_input() {
  if (platform_->to_child != nullptr)
    CloseHandle(platform_->to_child);
  platform_->to_child = nullptr;
}

int ChildProcess::wait() {
  close_input();
  if (platform_->process == nullptr)
    return -1;
  WaitForSingleObject(platform_->process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(platform_->process, &status);
  CloseHandle(platform_->process);
  platform_->process = nullptr;
  if (reader_.joinable())
    reader_.join();
  return static_cast<int>(status);
}

void ChildProcess::read_output() {
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(platform_->from_child, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    std::lock_guard hold(lock_);
    output_.append(chunk, got);
    arrived_.notify_all();
  }
  std::lock_guard hold(lock_);
  output_ended_ = true;
  arrived_.notify_all();
}

#else

struct ChildProcess::Platform {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::string& errors_file)
    : platform_(std::make_unique<Platform>()) {
  int input[2];
  int output[2];
  // Close-on-exec: the child gets its copies through dup2 alone, and no other child of
  // this process (or of the program under test) inherits them.
  if (pipe2(input, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  // A child that dies early must not take the test down with it on the next write.
  signal(SIGPIPE, SIG_IGN);

  // Its standard error stays the test's own, where a crash of the program shows, unless a
  // file is named for it.
  const ChildSetup setup{
      ChildStream::of(input[0]), ChildStream::of(output[1]),
      errors_file.empty() ? ChildStream::inherit() : ChildStream::append_to(errors_file),
      environment};
  try {
    platform_->pid = spawn_child(program, arguments, setup);
  } catch (...) {
    for (int end : {input[0], input[1], output[0], output[1]})
      close(end);
    throw;
  }
  close(input[0]);
  close(output[1]);
  platform_->to_child = input[1];
  platform_->from_child = output[0];
  reader_ = std::thread([this] { read_output(); });
}

ChildProcess::~ChildProcess() {
  close_input();
  if (platform_->pid > 0) {
    kill(platform_->pid, SIGKILL);
    waitpid(platform_->pid, nullptr, 0);
  }
  if (reader_.joinable())
    reader_.join();
  close(platform_->from_child);
}

bool ChildProcess::write(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    if (platform_->to_child < 0)
      return false;
    ssize_t written = ::write(platform_->to_child, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

void ChildProcess::close_input() {
  if (platform_->to_child >= 0)
    close(platform_->to_child);
  platform_->to_child = -1;
}

int ChildProcess::wait() {
  close_input();
  if (platform_->pid <= 0)
    return -1;
  int status = 0;
  while (waitpid(platform_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  platform_->pid = -1;
  if (reader_.joinable())
    reader_.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::read_output() {
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(platform_->from_child, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    std::lock_guard hold(lock_);
    output_.append(chunk, static_cast<std::size_t>(got));
    arrived_.notify_all();
  }
  std::lock_guard hold(lock_);
  output_ended_ = true;
  arrived_.notify_all();
}

#endif

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  std::unique_lock hold(lock_);
  arrived_.wait_for(hold, timeout,
                    [this] { return output_ended_ || output_.find('\n') != std::string::npos; });
  auto newline = output_.find('\n');
  if (newline == std::string::npos)
    return std::nullopt;
  std::string line = output_.substr(0, newline);
  output_.erase(0, newline + 1);
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

}  // namespace kelti::testing
