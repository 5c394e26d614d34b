// One UTF-8 sequence at a time, strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF (Unicode's table 3-7). Shared by the block text, which checks command output as
// it arrives, and by the answer writer, which escapes it.
#pragma once

#include <cstddef>

namespace kelti::bridge {

struct Utf8Sequence {
  enum class Status { Complete, Incomplete, Invalid };
  Status status;
  // Complete: the sequence's length. Invalid: how many bytes to skip (at least one).
  // Incomplete: the bytes available, all of them a valid start of a longer sequence.
  std::size_t length;
  char32_t code_point;  // Complete only
};

// The sequence that starts at `at`, a byte of 0x80 or above, of which `available` bytes
// (at least one) can be read.
inline Utf8Sequence read_utf8_sequence(const unsigned char* at, std::size_t available) {
  const unsigned char lead = at[0];
  std::size_t length;
  char32_t value;
  unsigned char low = 0x80;   // bounds of the second byte, which rule out overlong forms,
  unsigned char high = 0xBF;  // surrogates and code points above U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return {Utf8Sequence::Status::Invalid, 1, 0};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == available)
      return {Utf8Sequence::Status::Incomplete, i, 0};
    const unsigned char next = at[i];
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max)
      return {Utf8Sequence::Status::Invalid, i, 0};
    value = (value << 6) | (next & 0x3F);
  }
  return {Utf8Sequence::Status::Complete, length, value};
}

}  // namespace kelti::bridge
