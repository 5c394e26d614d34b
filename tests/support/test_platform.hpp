// Small portable helpers for test set-up: a fresh private folder, a variable of the test's
// own environment, and paths that the build wrote.
#pragma once

#include <filesystem>
#include <string>

namespace kelti::testing {

// A new, empty folder in the system's temporary folder, named `prefix` plus a unique part.
std::filesystem::path make_temporary_folder(const std::string& prefix);

// Sets a variable in this process's environment. Call it before any thread that reads the
// environment exists.
void set_environment(const std::string& name, const std::string& value);

// A path as the build wrote it, as this system reads it. The Windows tests are built on
// Linux and run under Wine, which maps the whole Linux tree to drive Z:.
std::string native_path(const std::string& path);

}  // namespace kelti::testing
