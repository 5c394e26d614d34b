#include "text/log_text.hpp"

#include "text/utf8.hpp"

namespace kelti::text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex_byte(std::string& line, unsigned char byte) {
  line += "\\x";
  line += kHex[byte >> 4];
  line += kHex[byte & 0xF];
}

void append_code_point(std::string& line, char32_t code_point) {
  line += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    line += kHex[(code_point >> shift) & 0xF];
}

// The escape of one character or byte at the start of `rest`, and how many bytes it takes.
std::size_t escape_next(std::string_view rest, std::string& piece) {
  const auto* data = reinterpret_cast<const unsigned char*>(rest.data());
  const unsigned char c = data[0];
  if (c < 0x80) {
    switch (c) {
      case '\\':
        piece = "\\\\";
        break;
      case '\n':
        piece = "\\n";
        break;
      case '\r':
        piece = "\\r";
        break;
      case '\t':
        piece = "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          append_hex_byte(piece, c);
        else
          piece += static_cast<char>(c);
    }
    return 1;
  }
  const Utf8Sequence sequence = read_utf8_sequence(data, rest.size());
  if (sequence.status != Utf8Sequence::Status::Complete) {
    append_hex_byte(piece, c);
    return 1;
  }
  const char32_t code_point = sequence.code_point;
  if (code_point <= 0x9F || code_point == 0x2028 || code_point == 0x2029)
    append_code_point(piece, code_point);
  else
    piece.append(rest.substr(0, sequence.length));
  return sequence.length;
}

}  // namespace

std::string log_text(std::string_view text, std::size_t limit) {
  std::string line;
  line.reserve(text.size() < limit ? text.size() : limit);
  std::string piece;
  std::size_t at = 0;
  while (at < text.size()) {
    // Plain printable ASCII is copied as it stands, most of any line.
    std::size_t plain = at;
    while (plain < text.size() && line.size() + (plain - at) < limit) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c >= 0x7F || c == '\\')
        break;
      ++plain;
    }
    line.append(text.substr(at, plain - at));
    at = plain;
    if (at == text.size() || line.size() >= limit)
      break;
    piece.clear();
    const std::size_t taken = escape_next(text.substr(at), piece);
    if (line.size() + piece.size() > limit)
      break;
    line += piece;
    at += taken;
  }
  if (at < text.size())
    line += "... (" + std::to_string(text.size() - at) + " more bytes not shown)";
  return line;
}

}  // namespace kelti::text
