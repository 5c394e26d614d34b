#include "text/utf8.hpp"

namespace kelti::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::size_t character_boundary_at_most(std::string_view text, std::size_t at_most) {
  if (at_most >= text.size())
    return text.size();
  // A character starts at any byte but a continuation byte.
  std::size_t cut = at_most;
  while (cut > 0 && is_continuation(text[cut]))
    --cut;
  return cut;
}

std::optional<std::size_t> check_utf8(std::string_view bytes, std::size_t from) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = from;
  for (;;) {
    i = skip_ascii(data, size, i);
    if (i == size)
      return i;
    const auto sequence = read_utf8_sequence(data + i, size - i);
    if (sequence.status == Utf8Sequence::Status::Invalid)
      return std::nullopt;
    if (sequence.status == Utf8Sequence::Status::Incomplete)
      return i;
    i += sequence.length;
  }
}

bool is_valid_utf8(std::string_view bytes) {
  const auto open_at = check_utf8(bytes);
  return open_at && *open_at == bytes.size();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A whole sequence is kept; a maximal invalid subpart, or one that the end cuts short,
    // becomes one U+FFFD, and the byte that broke it starts over.
    const auto sequence = read_utf8_sequence(data + i, bytes.size() - i);
    if (sequence.status == Utf8Sequence::Status::Complete)
      text.append(bytes.substr(i, sequence.length));
    else
      text += kReplacement;
    i += sequence.length;
  }
  return text;
}

}  // namespace kelti::text
