#include "text/utf8.hpp"

namespace kelti::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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
    const Utf8Lead lead = kUtf8Leads[data[i]];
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
    const Utf8Lead lead = kUtf8Leads[static_cast<unsigned char>(bytes[i])];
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
