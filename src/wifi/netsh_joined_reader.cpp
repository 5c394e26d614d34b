// Built only on Windows.
#include "wifi/netsh_joined_reader.hpp"

#include <windows.h>

#include <string>

#include "text/system_text.hpp"
#include "wifi/access_point.hpp"
#include "wifi/netsh_interfaces.hpp"
#include "wifi/netsh_scanner.hpp"
#include "wifi/tool_run.hpp"

namespace kelti::wifi {
namespace {

class NetshJoinedReader final : public JoinedNetworkReader {
 public:
  explicit NetshJoinedReader(Result<std::wstring> program) : program_(std::move(program)) {}

  JoinedResult read(std::chrono::milliseconds limit) override {
    if (!program_)
      return program_.failure();
    auto run = run_tool(text::utf8_from_wide(*program_), {"wlan", "show", "interfaces"}, "netsh",
                        limit, kListingLimit);
    if (!run)
      return run.failure();
    // Its exit status says nothing the output does not: a message in place of the list is
    // read as such.
    return parse_netsh_interfaces(text::utf8_from_code_page(run->output, CP_OEMCP));
  }

 private:
  Result<std::wstring> program_;
};

}  // namespace

std::unique_ptr<JoinedNetworkReader> make_netsh_joined_network_reader(std::wstring program) {
  return std::make_unique<NetshJoinedReader>(std::move(program));
}

std::unique_ptr<JoinedNetworkReader> make_system_joined_network_reader() {
  return std::make_unique<NetshJoinedReader>(netsh_path());
}

}  // namespace kelti::wifi
