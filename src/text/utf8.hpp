// UTF-8 as the commands meet it: the strict check of remote command output (whole or while
// it arrives), the lossy decode of router replies, the sequence reader of the answer
// writer, and the cut of a text shortened for a log line or a message. One sequence
// reader, over one table of lead bytes, serves the first three.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kelti::text {

// What a byte means at the start of a sequence: its length (0 when it cannot start one)
// and the bounds of the byte after it, which rule out overlong forms, surrogates and code
// points above U+10FFFF. Every later continuation byte lies in 0x80..0xBF.
struct Utf8Lead {
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};

inline constexpr std::uint8_t kContinuationLow = 0x80;
inline constexpr std::uint8_t kContinuationHigh = 0xBF;

constexpr std::array<Utf8Lead, 256> make_utf8_leads() {
  std::array<Utf8Lead, 256> leads{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    Utf8Lead lead{0, kContinuationLow, kContinuationHigh};
    if (byte < 0x80) {
      lead.length = 1;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      lead.length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      lead.length = 3;
      if (byte == 0xE0)
        lead.low = 0xA0;
      if (byte == 0xED)
        lead.high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      lead.length = 4;
      if (byte == 0xF0)
        lead.low = 0x90;
      if (byte == 0xF4)
        lead.high = 0x8F;
    }
    leads[byte] = lead;
  }
  return leads;
}

inline constexpr std::array<Utf8Lead, 256> kUtf8Leads = make_utf8_leads();

// The first byte at or after `i` that is not ASCII, eight bytes at a time while the text is
// plain ASCII (command output mostly is).
inline std::size_t skip_ascii(const unsigned char* data, std::size_t size, std::size_t i) {
  std::uint64_t word = 0;
  while (size - i >= sizeof word) {
    std::memcpy(&word, data + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0)
      break;
    i += sizeof word;
  }
  while (i < size && data[i] < 0x80)
    ++i;
  return i;
}

struct Utf8Sequence {
  enum class Status { Complete, Incomplete, Invalid };
  Status status;
  // Complete: the sequence's length. Invalid: how many bytes to skip (at least one).
  // Incomplete: the bytes available, all of them a valid start of a longer sequence.
  std::size_t length;
  char32_t code_point;  // Complete only
};

// The sequence that starts at `at`, of which `available` bytes (at least one) can be read.
inline Utf8Sequence read_utf8_sequence(const unsigned char* at, std::size_t available) {
  const Utf8Lead lead = kUtf8Leads[at[0]];
  if (lead.length == 0)
    return {Utf8Sequence::Status::Invalid, 1, 0};
  char32_t value = at[0] & (0x7Fu >> lead.length);
  std::uint8_t low = lead.low;
  std::uint8_t high = lead.high;
  for (std::size_t i = 1; i < lead.length; ++i) {
    if (i == available)
      return {Utf8Sequence::Status::Incomplete, i, 0};
    const unsigned char next = at[i];
    if (next < low || next > high)
      return {Utf8Sequence::Status::Invalid, i, 0};
    low = kContinuationLow;
    high = kContinuationHigh;
    value = (value << 6) | (next & 0x3Fu);
  }
  return {Utf8Sequence::Status::Complete, lead.length, value};
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The strict check, for bytes that may still be arriving: checks bytes[from, end) and
// answers where a character that the end cuts short begins (the end when none is open), or
// nothing at the first invalid byte. A caller that gets more bytes checks again from there,
// with the open character's bytes in front of the new ones.
std::optional<std::size_t> check_utf8(std::string_view bytes, std::size_t from = 0);

// Where to cut `text` (UTF-8) to keep at most `at_most` bytes of it without splitting a
// character: the largest such length, the whole text's size when it fits.
std::size_t character_boundary_at_most(std::string_view text, std::size_t at_most);

}  // namespace kelti::text
