// Where the console is served from. The one place that knows the origin: the start URL
// and the navigation check both come from here.
#pragma once

#include <string>
#include <string_view>

namespace kelti::shell {

// The custom scheme under which the asset table is served.
inline constexpr std::string_view kAssetScheme = "kelti";

// "kelti://localhost" on WebKitGTK; wx's Edge backend serves handlers as https on a
// virtual host instead.
std::string app_origin();
std::string start_url();
// True for URLs of the console's own origin.
bool is_app_url(std::string_view url);
// The path of an app URL ("/", "/assets/x.js"), or "/" for anything else.
std::string path_of_app_url(std::string_view url);

}  // namespace kelti::shell
