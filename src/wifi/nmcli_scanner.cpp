#include "wifi/nmcli_scanner.hpp"

#include <string>
#include <vector>

#include "wifi/nmcli_listing.hpp"
#include "wifi/tool_run.hpp"

namespace kelti::wifi {
namespace {

class NmcliScanner final : public Scanner {
 public:
  NmcliScanner(std::string program, std::chrono::seconds limit)
      : program_(std::move(program)), limit_(limit) {}

  ScanResult scan() override {
    auto run = run_tool(program_,
                        {"--terse", "--escape", "yes", "--colors", "no", "--fields",
                         "BSSID,SSID,CHAN,SIGNAL,SECURITY", "device", "wifi", "list"},
                        "nmcli", limit_, kListingLimit);
    if (!run)
      return scan_failed(run.error());
    if (run->exit_status != 0)
      return scan_failed(exit_failure_text(*run, "nmcli"));
    return parse_nmcli_listing(run->output);
  }

 private:
  std::string program_;
  std::chrono::seconds limit_;
};

}  // namespace

std::unique_ptr<Scanner> make_nmcli_scanner(std::string program, std::chrono::seconds limit) {
  return std::make_unique<NmcliScanner>(std::move(program), limit);
}

std::unique_ptr<Scanner> make_system_scanner() {
  return make_nmcli_scanner("nmcli");
}

}  // namespace kelti::wifi
