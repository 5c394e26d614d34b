// The scanning facility on Windows: the WLAN listing of netsh.exe. Built only on Windows.
#include "wifi/netsh_scanner.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "text/quantity_text.hpp"
#include "text/system_text.hpp"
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

Failure<std::string> cannot_start(DWORD error) {
  return scan_failed("cannot start netsh (" + text::system_error_words(static_cast<int>(error)) +
                     ")");
}

// The time a scan may take before it is given up; a hung driver must not hold a worker.
constexpr std::chrono::seconds kScanLimit{30};
// How long the output is still read once the tool itself has ended.
constexpr std::chrono::milliseconds kReadAfterExit{500};

class NetshScanner final : public Scanner {
 public:
  NetshScanner(std::wstring program, std::chrono::milliseconds limit)
      : program_(std::move(program)), limit_(limit) {}

  ScanResult scan() override {
    std::wstring command_line = L"\"" + program_ + L"\" wlan show networks mode=Bssid";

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

    // Only these two handles reach netsh, not every inheritable handle of the program
    // (the SSH socket among them).
    HANDLE handles[] = {write_end.get(), null_device.get()};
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
    // leave the job only where the job allows it; this one does not): a helper that
    // inherited the pipe would otherwise keep the read open after the tool had ended, and
    // outlive the scan.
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
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that nothing it starts escapes.
    if (!CreateProcessW(program_.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        nullptr, &startup.StartupInfo, &process)) {
      return cannot_start(GetLastError());
    }
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    write_end.reset();
    if (!AssignProcessToJobObject(job.get(), process_handle.get())) {
      const DWORD error = GetLastError();
      TerminateProcess(process_handle.get(), 1);
      return cannot_start(error);
    }
    ResumeThread(thread_handle.get());

    // Read on a thread of its own, so that the waits below have a bound; ending the job
    // closes the pipe's every write end, and the read returns. The reader stops at the
    // output limit, and the tool, left to block on a full pipe, is ended with the job.
    Handle output_ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (output_ended.get() == nullptr) {
      const DWORD error = GetLastError();
      TerminateJobObject(job.get(), 1);
      return cannot_start(error);
    }
    std::string listing;
    std::atomic<bool> too_large = false;
    std::thread reader([&listing, &too_large, pipe = read_end.get(), done = output_ended.get()] {
      char chunk[4096];
      DWORD got = 0;
      while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        listing.append(chunk, got);
        if (listing.size() > kListingLimit) {
          too_large = true;
          break;
        }
      }
      SetEvent(done);
    });

    // One deadline for the output and the tool's end: a tool that closes its output and
    // runs on holds the scan no longer than one that hangs. Once the tool has ended, what
    // it printed is in the pipe: its output is read a moment longer, not until whatever it
    // started lets go of the pipe.
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    auto left = [&deadline](std::chrono::milliseconds at_most) {
      const auto rest =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return static_cast<DWORD>(
          std::clamp<std::chrono::milliseconds::rep>(rest.count(), 0, at_most.count()));
    };
    constexpr auto kWholeLimit = std::chrono::milliseconds(INFINITE - 1);
    const HANDLE waits[] = {output_ended.get(), process_handle.get()};
    bool ended = false;
    switch (WaitForMultipleObjects(2, waits, FALSE, left(kWholeLimit))) {
      case WAIT_OBJECT_0:
        ended = !too_large &&
                WaitForSingleObject(process_handle.get(), left(kWholeLimit)) == WAIT_OBJECT_0;
        break;
      case WAIT_OBJECT_0 + 1:
        ended = true;
        WaitForSingleObject(output_ended.get(), left(kReadAfterExit));
        break;
      default:
        break;
    }
    // The tool, when it has not ended, and all it started, whether it has or not: nothing
    // outlives the scan, and the pipe's last write ends close.
    TerminateJobObject(job.get(), 1);
    reader.join();
    if (too_large) {
      return scan_failed("netsh printed more than " + text::size_text(kListingLimit));
    }
    if (!ended) {
      return scan_failed("no result within " + text::duration_text(limit_));
    }
    // Its exit status says nothing useful: a listing without networks is still a listing.
    return parse_netsh_listing(text::utf8_from_code_page(listing, CP_OEMCP));
  }

 private:
  std::wstring program_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<Scanner> make_netsh_scanner(std::wstring program, std::chrono::milliseconds limit) {
  return std::make_unique<NetshScanner>(std::move(program), limit);
}

std::unique_ptr<Scanner> make_system_scanner() {
  // The full path, so that no netsh.exe from the working folder or the search path runs.
  wchar_t system_folder[MAX_PATH];
  UINT folder_length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (folder_length == 0 || folder_length >= MAX_PATH) {
    // Without the system folder nothing may run; the scan reports why.
    struct Unavailable final : Scanner {
      DWORD error = GetLastError();
      ScanResult scan() override { return cannot_start(error); }
    };
    return std::make_unique<Unavailable>();
  }
  return make_netsh_scanner(std::wstring(system_folder, folder_length) + L"\\netsh.exe",
                            kScanLimit);
}

}  // namespace kelti::wifi
