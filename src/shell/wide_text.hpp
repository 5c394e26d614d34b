// Windows' own UTF-16 text and the program's UTF-8, converted at the edge of every Windows
// call that takes or gives text.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelti::shell {

// UTF-8 as Windows' wide text. The program's own UTF-8 is valid; should a byte not be, it
// becomes U+FFFD.
std::wstring wide(std::string_view utf8);

// Wide text as UTF-8, refused when it is not Unicode text (a lone surrogate): text that
// becomes a call must not turn into another one on the way.
Result<std::string> utf8_of(std::wstring_view text);

}  // namespace kelti::shell

#endif
