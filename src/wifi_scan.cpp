#include "wifi_scan.hpp"

namespace kelti {

bridge::Outcome get_wifi_networks(const bridge::Arguments&) { return bridge::Outcome::rejection("get_wifi_networks is not available yet"); }

bridge::Outcome test_long_run(const bridge::Arguments&) { return bridge::Outcome::rejection("test_long_run is not available yet"); }

}  // namespace kelti
