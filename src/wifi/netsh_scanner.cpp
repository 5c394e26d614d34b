// The scanning facility on Windows: the WLAN listing of netsh.exe. Built only on Windows.
#include "wifi/netsh_scanner.hpp"

#include <windows.h>

#include <chrono>
#include <string>

#include "text/system_text.hpp"
#include "wifi/netsh_listing.hpp"
#include "wifi/tool_run.hpp"

namespace kelti::wifi {
namespace {

// The time a scan may take before it is given up; a hung driver must not hold a worker.
constexpr std::chrono::seconds kScanLimit{30};

class NetshScanner final : public Scanner {
 public:
  NetshScanner(const std::wstring& program, std::chrono::milliseconds limit)
      : program_(text::utf8_from_wide(program)), limit_(limit) {}

  ScanResult scan() override {
    auto run = run_tool(program_, {"wlan", "show", "networks", "mode=Bssid"}, "netsh", limit_,
                        kListingLimit);
    if (!run)
      return scan_failed(run.error());
    // Its exit status says nothing useful: a listing without networks is still a listing.
    return parse_netsh_listing(text::utf8_from_code_page(run->output, CP_OEMCP));
  }

 private:
  std::string program_;
  std::chrono::milliseconds limit_;
};

}  // namespace

Result<std::wstring> netsh_path() {
  wchar_t system_folder[MAX_PATH];
  const UINT folder_length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (folder_length == 0 || folder_length >= MAX_PATH) {
    return fail("cannot start netsh (" +
                text::system_error_words(static_cast<int>(GetLastError())) + ")");
  }
  return std::wstring(system_folder, folder_length) + L"\\netsh.exe";
}

std::unique_ptr<Scanner> make_netsh_scanner(const std::wstring& program,
                                            std::chrono::milliseconds limit) {
  return std::make_unique<NetshScanner>(program, limit);
}

std::unique_ptr<Scanner> make_system_scanner() {
  auto netsh = netsh_path();
  if (!netsh) {
    // Without the system folder nothing may run; the scan reports why.
    struct Unavailable final : Scanner {
      std::string why;
      explicit Unavailable(std::string reason) : why(std::move(reason)) {}
      ScanResult scan() override { return scan_failed(why); }
    };
    return std::make_unique<Unavailable>(netsh.error());
  }
  return make_netsh_scanner(*netsh, kScanLimit);
}

}  // namespace kelti::wifi
