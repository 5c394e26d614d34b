// libssh2 start-up and the texts with which its failures reach the page.
#pragma once

#include <libssh2.h>

#include <string>
#include <string_view>

namespace kelti::ssh {

// Starts the library once per process; safe from any thread.
void start_library();

// "[Session(<code>)] <message>": the session's last error message when it carries the
// same code, otherwise the library's fixed description of the code.
std::string library_error_text(LIBSSH2_SESSION* session, int code);

// The message alone, without the bracketed code (how read failures are reported).
std::string library_error_message(LIBSSH2_SESSION* session, int code);

// The refusal of a text that contains a NUL character, made before anything is sent.
std::string nul_byte_text();

bool contains_nul(std::string_view text);

}  // namespace kelti::ssh
