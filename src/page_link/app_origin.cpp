#include "page_link/app_origin.hpp"

namespace kelti::page_link {

std::string app_origin() {
#ifdef _WIN32
  return "https://" + std::string(kAssetScheme) + ".wxsite";
#else
  return std::string(kAssetScheme) + "://localhost";
#endif
}

std::string start_url() {
  return app_origin() + "/";
}

bool is_url_of(std::string_view origin, std::string_view url) {
  // The origin must end exactly at a path, query or fragment: "kelti://localhost.evil/"
  // is another origin.
  if (url.substr(0, origin.size()) != origin)
    return false;
  if (url.size() == origin.size())
    return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string path_in_origin(std::string_view origin, std::string_view url) {
  if (!is_url_of(origin, url))
    return "/";
  std::string_view rest = url.substr(origin.size());
  if (rest.empty() || rest.front() != '/')
    return "/";
  return std::string(rest);
}

bool is_app_url(std::string_view url) {
  return is_url_of(app_origin(), url);
}

std::string path_of_app_url(std::string_view url) {
  return path_in_origin(app_origin(), url);
}

}  // namespace kelti::page_link
