#include "text/system_text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <asio/error_code.hpp>
#include <climits>

namespace kelti::text {
namespace {

// Windows ends its messages with a line break, and breaks long ones inside; a rejection
// text is one line.
std::string one_line(std::string words) {
  for (auto& c : words) {
    if (c == '\r' || c == '\n' || c == '\t')
      c = ' ';
  }
  while (!words.empty() && words.back() == ' ')
    words.pop_back();
  std::string joined;
  joined.reserve(words.size());
  for (const char c : words) {
    if (c != ' ' || joined.empty() || joined.back() != ' ')
      joined += c;
  }
  return joined;
}

}  // namespace

#ifdef _WIN32

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX)
    return {};
  const int wide_length = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0)
    return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string utf8_from_code_page(std::string_view bytes, unsigned code_page) {
  if (bytes.empty() || bytes.size() > INT_MAX)
    return {};
  const int size = static_cast<int>(bytes.size());
  const int wide_length = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (wide_length <= 0)
    return {};
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), wide_length);
  return utf8_from_wide(wide);
}

// Windows' own English words for the socket errors that a connect or an exchange meets, for
// a system whose message table lacks them (Wine's does).
static const char* socket_error_words(int code) {
  switch (code) {
    case 10050:
      return "A socket operation encountered a dead network.";
    case 10051:
      return "A socket operation was attempted to an unreachable network.";
    case 10052:
      return "The connection has been broken due to keep-alive activity detecting a failure "
             "while the operation was in progress.";
    case 10053:
      return "An established connection was aborted by the software in your host machine.";
    case 10054:
      return "An existing connection was forcibly closed by the remote host.";
    case 10060:
      return "A connection attempt failed because the connected party did not properly respond "
             "after a period of time, or established connection failed because connected host "
             "has failed to respond.";
    case 10061:
      return "No connection could be made because the target machine actively refused it.";
    case 10064:
      return "A socket operation failed because the destination host was down.";
    case 10065:
      return "A socket operation was attempted to an unreachable host.";
    default:
      return nullptr;
  }
}

std::string system_error_words(int code) {
  wchar_t* buffer = nullptr;
  // Language 0: the system's own language, else English.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string words;
  if (length > 0 && buffer != nullptr)
    words = one_line(utf8_from_wide(std::wstring_view(buffer, length)));
  LocalFree(buffer);
  if (words.empty()) {
    if (const char* socket_words = socket_error_words(code))
      return socket_words;
    return "error " + std::to_string(code);
  }
  return words;
}

#else

std::string system_error_words(int code) {
  // strerror_r underneath: safe on any thread, unlike strerror.
  std::string words = one_line(std::generic_category().message(code));
  if (words.empty())
    return "error " + std::to_string(code);
  return words;
}

#endif

std::string error_words(const std::error_code& error) {
  // Asio keeps a system category of its own, worded in the ANSI code page on Windows.
  if (error.category() == std::system_category() || error.category() == asio::system_category())
    return system_error_words(error.value());
  return one_line(error.message());
}

}  // namespace kelti::text
