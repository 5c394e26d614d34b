#include "diagnostics/about.hpp"

#include <fstream>
#include <mutex>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

namespace kelti::diagnostics {

namespace {

std::mutex& about_lock() {
  static std::mutex lock;
  return lock;
}

About& held() {
  static About instance;
  return instance;
}

#ifndef _WIN32
// PRETTY_NAME from os-release, its quotes taken off.
std::string distribution_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
      constexpr std::string_view kKey = "PRETTY_NAME=";
      if (line.rfind(kKey, 0) != 0)
        continue;
      std::string value = line.substr(kKey.size());
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "Linux";
}
#endif

}  // namespace

void set_about(About about) {
  std::lock_guard lock(about_lock());
  held() = std::move(about);
}

About about() {
  std::lock_guard lock(about_lock());
  return held();
}

std::string system_description() {
#ifdef _WIN32
  // GetVersionEx answers as the manifest allows; ntdll's own call tells the truth.
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto get_version = ntdll ? reinterpret_cast<RtlGetVersion>(
                                 reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
  if (get_version == nullptr || get_version(&version) != 0)
    return "Windows";
  // Windows 11 still says 10.0; its builds start at 22000.
  const char* name = version.dwMajorVersion == 10 && version.dwBuildNumber >= 22000 ? "Windows 11"
                     : version.dwMajorVersion == 10                                 ? "Windows 10"
                                                                                    : "Windows";
  return std::string(name) + " (" + std::to_string(version.dwMajorVersion) + "." +
         std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber) + ")";
#else
  std::string description = distribution_name();
  utsname name{};
  if (::uname(&name) == 0) {
    description += ", ";
    description += name.sysname;
    description += ' ';
    description += name.release;
    description += ' ';
    description += name.machine;
  }
  return description;
#endif
}

std::string program_description(const std::string& name) {
  return name + " " KELTI_VERSION " (" KELTI_BUILD_TYPE " build of " __DATE__ ")";
}

}  // namespace kelti::diagnostics
