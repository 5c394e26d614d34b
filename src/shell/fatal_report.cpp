#include "shell/fatal_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "shell/wide_text.hpp"
#endif

namespace kelti::shell {

namespace {

#ifdef _WIN32
// True when standard error goes to a console, a file or a pipe that someone reads; a
// program started from Explorer or the Start menu has none.
bool standard_error_is_seen() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

#endif

}  // namespace

void report_fatal(std::string_view text) {
  std::fprintf(stderr, "kelti tool: fatal: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
#ifdef _WIN32
  if (!standard_error_is_seen()) {
    MessageBoxW(nullptr, wide(text).c_str(), L"kelti tool",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
#endif
}

void end_with_fatal(std::string_view text) {
  report_fatal(text);
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

std::string_view missing_web_view_text() {
#ifdef _WIN32
  return "The Microsoft Edge WebView2 Runtime is not installed. Install the Evergreen "
         "runtime from https://developer.microsoft.com/microsoft-edge/webview2/ and start "
         "kelti tool again.";
#else
  return "No web view backend is available on this system.";
#endif
}

std::string_view web_view_repair_text() {
#ifdef _WIN32
  return "Restart the computer; if that does not help, install the Evergreen Microsoft Edge "
         "WebView2 Runtime again from https://developer.microsoft.com/microsoft-edge/webview2/ "
         "and start kelti tool again.";
#else
  return "Restart the computer and start kelti tool again.";
#endif
}

}  // namespace kelti::shell
