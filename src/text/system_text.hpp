// Text that comes from the system, as the UTF-8 that rejection texts and the pages need: its
// words for an error and, on Windows, its wide strings and code pages.
//
// Every system error that reaches a rejection text is worded here. mingw's
// std::system_category() has no words for Winsock codes ("Unknown error code"), and
// Windows' narrow messages come in the ANSI code page, which the page reads as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace kelti::text {

// The system's words for an error number: an errno value on Linux; on Windows an error code
// of GetLastError or WSAGetLastError, in the system's language. One line, nothing after the
// last word; "error N" when the system has no words for the number.
std::string system_error_words(int code);

// The words for an error code of the standard library or of Asio: system codes (of either)
// through system_error_words, any other category by its own message.
std::string error_words(const std::error_code& error);

#ifdef _WIN32
// UTF-16 from the wide API as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);

// Bytes in a Windows code page (CP_OEMCP for a console tool's output, say) as UTF-8.
std::string utf8_from_code_page(std::string_view bytes, unsigned code_page);
#endif

}  // namespace kelti::text
