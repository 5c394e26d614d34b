// The page's side of the bridge, as the program injects it: console/src/native/entryPoint.js,
// compiled in by the build.
#pragma once

#include <string_view>

namespace kelti::page_link {

// Name of the script message handler the page posts its calls to.
inline constexpr std::string_view kMessageHandlerName = "kelti";

// Installed before the page's own scripts run: defines window.__KELTI_NATIVE__ with
// invoke(command, args) and confirm(message), both returning promises.
std::string_view entry_point_script();

}  // namespace kelti::page_link
