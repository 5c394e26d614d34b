// JSON texts as the runtime hands them over, in UTF-16 where lone surrogates may occur: the
// check of a text the program posts, the decoding of a message that is a string, and a
// string written as JSON the way Chromium writes web messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace standin {

// True when `text` is one JSON value, with white space around it at most.
bool is_json(std::wstring_view text);

// The string that `text` encodes when it is one JSON string; nothing for any other value.
// Escapes are read in either case of hex, and a lone surrogate stays as it is.
std::optional<std::wstring> json_string_value(std::wstring_view text);

// `value` as a JSON string: JSON.stringify's escapes (the short ones, lowercase \u00xx for
// other control characters, lowercase \udxxx for lone surrogates), and U+2028 and U+2029
// escaped too, as Chromium sends web messages.
std::wstring json_string_literal(std::wstring_view value);

}  // namespace standin
