#include "commands/wifi_scan.hpp"

namespace kelti {

bridge::Outcome scan_wifi_networks(wifi::Scanner& scanner) {
  auto result = scanner.scan();
  if (!result) {
    return bridge::Outcome::rejection(result.error());
  }
  bridge::Json networks = bridge::Json::array();
  for (const auto& access_point : result.value()) {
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

}  // namespace kelti
