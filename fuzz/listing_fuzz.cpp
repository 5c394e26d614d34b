// The Wi-Fi listing parsers: nmcli's terse listing and netsh's, from whatever the tool prints.
// The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "wifi/access_point.hpp"
#include "wifi/netsh_listing.hpp"
#include "wifi/nmcli_listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view listing(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<kelti::wifi::AccessPoint> points;
  if (data[0] % 2 == 0) {
    points = kelti::wifi::parse_nmcli_listing(listing);
  } else {
    auto result = kelti::wifi::parse_netsh_listing(listing);
    if (!result) {
      // A message in place of a listing: its first lines, a short text whatever the input.
      if (result.error().rfind(kelti::wifi::kScanFailedPrefix, 0) != 0 ||
          result.error().size() > kelti::wifi::kScanFailedPrefix.size() + 512)
        std::abort();
      return 0;
    }
    points = std::move(result).value();
  }
  for (const auto& point : points) {
    // Every record carries a hardware address, a signal level the pages can read and a name
    // no longer than an SSID can be.
    if (!kelti::wifi::is_hardware_address(point.mac) || point.signal_level.empty() ||
        !kelti::wifi::is_possible_ssid(point.ssid))
      std::abort();
  }
  return 0;
}
