// The scanning facility on Windows: the WLAN listing of netsh.exe. Built only on Windows.
#include <windows.h>

#include <string>

#include "wifi/access_point.hpp"
#include "wifi/netsh_listing.hpp"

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

std::string system_text(DWORD error) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(buffer, length) : "error " + std::to_string(error);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// netsh writes in the console's OEM code page; the parser and the pages want UTF-8.
std::string oem_to_utf8(const std::string& text) {
  if (text.empty())
    return text;
  int wide_length =
      MultiByteToWideChar(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      wide_length);
  int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

ScanFailure cannot_start(DWORD error) {
  return ScanFailure{"Wi-Fi scan failed: cannot start netsh (" + system_text(error) + ")"};
}

class NetshScanner final : public Scanner {
 public:
  ScanResult scan() override {
    // The full path, so that no netsh.exe from the working folder or the search path runs.
    wchar_t system_folder[MAX_PATH];
    UINT folder_length = GetSystemDirectoryW(system_folder, MAX_PATH);
    if (folder_length == 0 || folder_length >= MAX_PATH)
      return cannot_start(GetLastError());
    std::wstring program = std::wstring(system_folder, folder_length) + L"\\netsh.exe";
    std::wstring command_line = L"\"" + program + L"\" wlan show networks mode=Bssid";

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) {
      return cannot_start(GetLastError());
    }
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    // The error output is ignored; the null device keeps netsh from blocking on it.
    Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                   0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device.get();
    startup.hStdOutput = write_end.get();
    startup.hStdError = null_device.get();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
      return cannot_start(GetLastError());
    }
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    write_end.reset();

    std::string listing;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(read_end.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
      listing.append(chunk, got);
    }
    // Its exit status says nothing useful: a listing without networks is still a listing.
    WaitForSingleObject(process_handle.get(), INFINITE);
    return parse_netsh_listing(oem_to_utf8(listing));
  }
};

}  // namespace

std::unique_ptr<Scanner> make_system_scanner() {
  return std::make_unique<NetshScanner>();
}

}  // namespace kelti::wifi
