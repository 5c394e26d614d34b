#include "shell/wide_text.hpp"

#ifdef _WIN32

#include <windows.h>

namespace kelti::shell {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty())
    return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

Result<std::string> utf8_of(std::wstring_view text) {
  if (text.empty())
    return std::string();
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr,
                                         0, nullptr, nullptr);
  if (length == 0)
    return fail("the text is not Unicode text");
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace kelti::shell

#endif
