// The scanning facility on Windows: the WLAN listing of netsh.exe.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "wifi/access_point.hpp"

namespace kelti::wifi {

// Runs `program` with netsh's listing arguments, without a shell, and reads its output in
// the console's OEM code page. A run that has not ended within `limit` is ended and
// refused. The system scanner runs netsh.exe by its full path in the system folder.
std::unique_ptr<Scanner> make_netsh_scanner(const std::wstring& program,
                                            std::chrono::milliseconds limit);

// netsh.exe by its full path in the system folder, so that no netsh.exe from the working
// folder or the search path runs; or "cannot start netsh (...)" when the system folder
// cannot be found.
Result<std::wstring> netsh_path();

}  // namespace kelti::wifi
