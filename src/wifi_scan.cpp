#include "wifi_scan.hpp"

#include <chrono>
#include <thread>

namespace kelti {

bridge::Outcome scan_wifi_networks(wifi::Scanner& scanner) {
  auto result = scanner.scan();
  if (auto* failure = std::get_if<wifi::ScanFailure>(&result)) {
    return bridge::Outcome::rejection(failure->text);
  }
  bridge::Json networks = bridge::Json::array();
  for (const auto& access_point : std::get<std::vector<wifi::AccessPoint>>(result)) {
    networks.push_back({{"ssid", access_point.ssid},
                        {"mac", access_point.mac},
                        {"channel", access_point.channel},
                        {"signal_level", access_point.signal_level},
                        {"security", access_point.security}});
  }
  return bridge::Outcome::success(std::move(networks));
}

bridge::Outcome get_wifi_networks(const bridge::Arguments&) {
  auto scanner = wifi::make_system_scanner();
  return scan_wifi_networks(*scanner);
}

bridge::Outcome test_long_run(const bridge::Arguments&) {
  // A plain sleep of the worker thread: the point is to hold one worker for the whole time.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return bridge::Outcome::success("Done");
}

}  // namespace kelti
