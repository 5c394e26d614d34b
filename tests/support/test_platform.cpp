#include "support/test_platform.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

namespace kelti::testing {

std::filesystem::path make_temporary_folder(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::error_code error;
  const auto base = std::filesystem::temp_directory_path(error);
  for (int attempt = 0; attempt < 100 && !error; ++attempt) {
    auto folder = base / (prefix + std::to_string(random()));
    // create_directory answers false when the name is taken: another attempt, another name.
    if (std::filesystem::create_directory(folder, error) && !error) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
      return folder;
    }
  }
  throw std::runtime_error("cannot make a temporary folder for " + prefix);
}

void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

std::string native_path(const std::string& path) {
#ifdef _WIN32
  if (!path.empty() && path.front() == '/')
    return "Z:" + path;
#endif
  return path;
}

}  // namespace kelti::testing
