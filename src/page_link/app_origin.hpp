// Where the console is served from. The one place that knows the origin: the start URL,
// the navigation check and the request handlers all come from here.
#pragma once

#include <string>
#include <string_view>

namespace kelti::page_link {

// The custom scheme under which the asset table is served on WebKitGTK.
inline constexpr std::string_view kAssetScheme = "kelti";

// The console's origin on this system's web view: "kelti://localhost" on WebKitGTK;
// "https://kelti.wxsite" on Edge, which serves no custom schemes, so the program answers
// that host's requests itself.
std::string app_origin();
std::string start_url();
// True for URLs of the console's own origin.
bool is_app_url(std::string_view url);
// The path of an app URL ("/", "/assets/x.js"), or "/" for anything else.
std::string path_of_app_url(std::string_view url);

// The same for a given origin, so that each web view's origin is checked on every system.
bool is_url_of(std::string_view origin, std::string_view url);
std::string path_in_origin(std::string_view origin, std::string_view url);

}  // namespace kelti::page_link
