// What a support request needs to know about the program and the computer it runs on, set
// once at start by the program and read by the support file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelti::diagnostics {

struct About {
  std::string program;     // "kelti tool 1.0.1 (release build, 2026-12-18)"
  std::string system;      // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-28-amd64 x86_64"
  std::string web_engine;  // "WebKitGTK 2.46.5", or none for the headless driver
  // Named folders the program keeps the user's data in: its log, the trusted host keys, the
  // web view's data.
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
};

void set_about(About about);
About about();

// The running system by name and version.
std::string system_description();

// The program's name, version and build, as About::program gives it.
std::string program_description(const std::string& name);

}  // namespace kelti::diagnostics
