#include "text/utf8.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace kelti::text {
namespace {

// What a byte means at the start of a sequence: its length (0 when it cannot start one)
// and the bounds of the byte after it, which rule out overlong forms, surrogates and code
// points above U+10FFFF. Every later continuation byte lies in 0x80..0xBF.
struct Lead {
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};

constexpr std::uint8_t kContinuationLow = 0x80;
constexpr std::uint8_t kContinuationHigh = 0xBF;

constexpr std::array<Lead, 256> make_leads() {
  std::array<Lead, 256> leads{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    Lead lead{0, kContinuationLow, kContinuationHigh};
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

constexpr std::array<Lead, 256> kLeads = make_leads();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The first byte at or after `i` that is not ASCII, eight bytes at a time while the text is
// plain ASCII (command output mostly is).
std::size_t skip_ascii(const unsigned char* data, std::size_t size, std::size_t i) {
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

}  // namespace

bool Utf8Checker::feed(std::string_view bytes) {
  if (failed_)
    return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  // The rest of a sequence that the previous block left open.
  while (pending_ > 0 && i < size) {
    if (data[i] < low_ || data[i] > high_)
      return fail();
    low_ = kContinuationLow;
    high_ = kContinuationHigh;
    --pending_;
    ++i;
  }
  for (;;) {
    i = skip_ascii(data, size, i);
    if (i == size)
      return true;
    const Lead lead = kLeads[data[i]];
    if (lead.length == 0)
      return fail();
    std::uint8_t low = lead.low;
    std::uint8_t high = lead.high;
    for (std::size_t k = 1; k < lead.length; ++k) {
      if (i + k == size) {
        pending_ = static_cast<std::uint8_t>(lead.length - k);
        low_ = low;
        high_ = high;
        return true;
      }
      if (data[i + k] < low || data[i + k] > high)
        return fail();
      low = kContinuationLow;
      high = kContinuationHigh;
    }
    i += lead.length;
  }
}

bool is_valid_utf8(std::string_view bytes) {
  Utf8Checker checker;
  return checker.feed(bytes) && checker.finish();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Lead lead = kLeads[static_cast<unsigned char>(bytes[i])];
    if (lead.length == 0) {
      text += kReplacement;
      ++i;
      continue;
    }
    // The lead byte and the continuation bytes that fit: a whole sequence, or one maximal
    // invalid subpart, after which the byte that broke it starts over.
    std::size_t end = i + 1;
    std::uint8_t low = lead.low;
    std::uint8_t high = lead.high;
    while (end < bytes.size() && end - i < lead.length) {
      const auto next = static_cast<unsigned char>(bytes[end]);
      if (next < low || next > high)
        break;
      low = kContinuationLow;
      high = kContinuationHigh;
      ++end;
    }
    if (end - i == lead.length)
      text.append(bytes.substr(i, end - i));
    else
      text += kReplacement;
    i = end;
  }
  return text;
}

}  // namespace kelti::text
