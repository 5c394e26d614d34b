// The system's words for its errors, as rejection texts carry them: one line of valid UTF-8
// with real words for every socket error a technician away from the rover's Wi-Fi meets.
// Under Wine this is the Windows formatter; the golden table normalises these words away,
// so they are checked here.
#include "text/system_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/error.hpp>
#include <string>
#include <system_error>

#include "net/private_socket.hpp"
#include "text/utf8.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelti::text {
namespace {

struct SocketErrorCase {
  const char* name;
  std::error_code error;
};

// The failures of a connect or an exchange that the pages meet away from the rover's Wi-Fi
// (WSAENETUNREACH 10051, WSAECONNABORTED 10053, WSAETIMEDOUT 10060, WSAECONNREFUSED 10061,
// WSAEHOSTUNREACH 10065 on Windows), as Asio reports them.
const SocketErrorCase socket_errors[] = {
    {"network unreachable", asio::error::network_unreachable},
    {"connection aborted", asio::error::connection_aborted},
    {"timed out", asio::error::timed_out},
    {"connection refused", asio::error::connection_refused},
    {"host unreachable", asio::error::host_unreachable},
};

void expect_plain_words(const std::string& words) {
  EXPECT_TRUE(is_valid_utf8(words)) << words;
  EXPECT_FALSE(words.empty());
  EXPECT_EQ(words.find("Unknown error"), std::string::npos) << words;
  EXPECT_EQ(words.rfind("error ", 0), std::string::npos) << "no words, only the number";
  EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << "one line: " << words;
  EXPECT_NE(words.back(), ' ');
}

TEST(SystemErrorWords, EverySocketErrorOfAConnectHasWordsOnOneLine) {
  for (const auto& sample : socket_errors) {
    SCOPED_TRACE(sample.name);
    // Asio's own system category, and the standard library's, which mingw cannot word.
    for (const std::error_code& error :
         {sample.error, std::error_code(sample.error.value(), std::system_category())}) {
      SCOPED_TRACE(error.category().name());
      const std::string words = error_words(error);
      expect_plain_words(words);
      // The rejection text: those words, then the code that the tests pin on every system.
      EXPECT_EQ(kelti::net::os_error_text(error),
                words + " (os error " + std::to_string(error.value()) + ")");
    }
  }
#ifdef _WIN32
  EXPECT_EQ(asio::error_code(asio::error::host_unreachable).value(), 10065);
#endif
}

TEST(SystemErrorWords, ANumberWithoutWordsIsNamedByItsNumber) {
  // No system has words for this one.
  const int unheard_of = 0x3fff'ffff;
  const std::string words = system_error_words(unheard_of);
  EXPECT_TRUE(is_valid_utf8(words));
  EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << words;
#ifdef _WIN32
  EXPECT_EQ(words, "error " + std::to_string(unheard_of));
#endif
}

#ifdef _WIN32
// The words in the thread's language, here French with its accented letters, arrive as
// valid UTF-8: the narrow API would give them in the ANSI code page, which the page shows
// as U+FFFD. Skipped where the system has no French words.
TEST(SystemErrorWords, WordsInTheSystemsLanguageKeepTheirAccentedLetters) {
  const LANGID french = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);
  const std::error_code refused = asio::error::connection_refused;
  wchar_t expected[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(refused.value()), french, expected, 512, nullptr);
  if (length == 0)
    GTEST_SKIP() << "no French words for " << refused.value();
  const LCID locale = GetThreadLocale();
  const LANGID language = GetThreadUILanguage();
  SetThreadLocale(MAKELCID(french, SORT_DEFAULT));
  SetThreadUILanguage(french);
  const std::string words = error_words(refused);
  SetThreadUILanguage(language);
  SetThreadLocale(locale);

  const std::string french_words = utf8_from_wide(std::wstring_view(expected, length));
  // Wine takes the language from its start, not from the thread.
  if (words == error_words(refused) && words != french_words.substr(0, words.size()))
    GTEST_SKIP() << "the system does not word errors in the thread's language: " << words;
  expect_plain_words(words);
  EXPECT_EQ(words, french_words.substr(0, french_words.find_last_not_of(" \r\n") + 1));
  EXPECT_NE(std::find_if(words.begin(), words.end(),
                         [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
            words.end())
      << "no accented letter in the French words: " << words;
}

TEST(SystemText, WideAndCodePageTextBecomesUtf8) {
  EXPECT_EQ(utf8_from_wide(L"Jos\u00e9"), "Jos\xC3\xA9");
  EXPECT_EQ(utf8_from_wide(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
  EXPECT_EQ(utf8_from_code_page("Jos\x82", 850), "Jos\xC3\xA9");  // é in code page 850
  EXPECT_EQ(utf8_from_code_page("", 850), "");
}
#endif

}  // namespace
}  // namespace kelti::text
