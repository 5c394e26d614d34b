#include "ssh/library.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "text/utf8.hpp"

namespace kelti::ssh {
namespace {

constexpr std::string_view kNoMessage = "<failed to fetch the error message>";

// The library's error codes, -1 to -49 in 1.10, and what each means.
constexpr std::array<std::pair<int, std::string_view>, 49> kDescriptions{{
    {-1, "socket failure"},
    {-2, "banner receive failure"},
    {-3, "banner send failure"},
    {-4, "invalid MAC"},
    {-5, "key exchange failure"},
    {-6, "memory allocation failure"},
    {-7, "unable to send data on the socket"},
    {-8, "key exchange failure"},
    {-9, "timed out"},
    {-10, "host key initialization failure"},
    {-11, "host key signature failure"},
    {-12, "decryption failure"},
    {-13, "socket disconnected"},
    {-14, "protocol error"},
    {-15, "password expired"},
    {-16, "file error"},
    {-17, "no method"},
    {-18, "authentication failed"},
    {-19, "public key unverified"},
    {-20, "channel out of order"},
    {-21, "channel failure"},
    {-22, "channel request denied"},
    {-23, "unknown channel"},
    {-24, "channel window exceeded"},
    {-25, "channel packet exceeded"},
    {-26, "channel closed"},
    {-27, "channel end of file already sent"},
    {-28, "SCP protocol error"},
    {-29, "zlib error"},
    {-30, "socket timeout"},
    {-31, "SFTP protocol error"},
    {-32, "request denied"},
    {-33, "method not supported"},
    {-34, "invalid argument"},
    {-35, "invalid poll type"},
    {-36, "public key protocol error"},
    {-37, "operation would block"},
    {-38, "buffer too small"},
    {-39, "bad use"},
    {-40, "compression error"},
    {-41, "out of boundary"},
    {-42, "agent protocol error"},
    {-43, "socket receive failure"},
    {-44, "encryption failure"},
    {-45, "bad socket"},
    {-46, "known hosts error"},
    {-47, "channel window full"},
    {-48, "key file authentication failed"},
    {-49, "random number generator failure"},
}};

}  // namespace

void start_library() {
  static std::once_flag started;
  std::call_once(started, [] { libssh2_init(0); });
}

std::string library_error_message(LIBSSH2_SESSION* session, int code) {
  if (session != nullptr) {
    char* message = nullptr;
    int length = 0;
    int last = libssh2_session_last_error(session, &message, &length, 0);
    if (last == code) {
      if (message == nullptr || length <= 0)
        return std::string(kNoMessage);
      std::string_view reported(message, static_cast<std::size_t>(length));
      return text::is_valid_utf8(reported) ? std::string(reported) : std::string(kNoMessage);
    }
  }
  for (const auto& [known, description] : kDescriptions) {
    if (known == code)
      return std::string(description);
  }
  return std::string(kNoMessage);
}

std::string library_error_text(LIBSSH2_SESSION* session, int code) {
  return "[Session(" + std::to_string(code) + ")] " + library_error_message(session, code);
}

std::string nul_byte_text() {
  // The doubled "as" is part of the text the console knows.
  return "[Session(-34)] provided data contained a nul byte and could not be used as as string";
}

bool contains_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace kelti::ssh
