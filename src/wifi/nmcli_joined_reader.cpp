#include "wifi/nmcli_joined_reader.hpp"

#include <string>
#include <vector>

#include "wifi/access_point.hpp"
#include "wifi/nmcli_joined.hpp"
#include "wifi/tool_run.hpp"

namespace kelti::wifi {
namespace {

class NmcliJoinedReader final : public JoinedNetworkReader {
 public:
  explicit NmcliJoinedReader(std::string program) : program_(std::move(program)) {}

  JoinedResult read(std::chrono::milliseconds limit) override {
    auto run = run_tool(program_,
                        {"--terse", "--escape", "yes", "--colors", "no", "--fields",
                         "IN-USE,DEVICE,SSID", "device", "wifi", "list", "--rescan", "no"},
                        "nmcli", limit, kListingLimit);
    if (!run)
      return run.failure();
    if (run->exit_status != 0)
      return fail(exit_failure_text(*run, "nmcli"));
    return parse_nmcli_joined(run->output);
  }

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<JoinedNetworkReader> make_nmcli_joined_network_reader(std::string program) {
  return std::make_unique<NmcliJoinedReader>(std::move(program));
}

std::unique_ptr<JoinedNetworkReader> make_system_joined_network_reader() {
  return make_nmcli_joined_network_reader("nmcli");
}

}  // namespace kelti::wifi
