// A text as one log line shows it, whoever wrote it (a peer, a page, a tool, the system):
// on one line, with nothing a terminal or a line reader would act on, and bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelti::text {

// The most of a text that one log line shows, counted after escaping.
inline constexpr std::size_t kLoggedTextLimit = std::size_t{8} << 10;

// `text` with every control character written as an escape: the C0 controls and DEL
// (\n, \r, \t, \x1b), the C1 controls U+0080 to U+009F (\u009b: terminals that honour UTF-8
// act on CSI and OSC as on ESC [ and ESC ]), and the line and paragraph separators U+2028
// and U+2029, which some line readers split at; a backslash is doubled so that no escape can
// be forged. A byte that is not part of valid UTF-8 is written as \xNN.
//
// At most `limit` bytes of escapes and text: beyond, the line ends with "... (<n> more bytes
// not shown)", n counting the bytes of `text` left out.
std::string log_text(std::string_view text, std::size_t limit = kLoggedTextLimit);

}  // namespace kelti::text
