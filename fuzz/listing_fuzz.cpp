// The Wi-Fi listing parsers: nmcli's terse listing and netsh's, from whatever the tool prints.
// The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wifi/access_point.hpp"
#include "wifi/netsh_listing.hpp"
#include "wifi/nmcli_listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view listing(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto points = data[0] % 2 == 0 ? kelti::wifi::parse_nmcli_listing(listing)
                                       : kelti::wifi::parse_netsh_listing(listing);
  for (const auto& point : points) {
    // Every record carries a hardware address and a signal level the pages can read.
    if (!kelti::wifi::is_hardware_address(point.mac) || point.signal_level.empty())
      std::abort();
  }
  return 0;
}
