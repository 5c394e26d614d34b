// The UTF-8 unit: the lossy decode always gives valid UTF-8 and leaves valid input unchanged,
// and the block-by-block check agrees with the whole check wherever the input is split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelti::text;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decode_utf8_lossy(bytes);
  if (!is_valid_utf8(text))
    std::abort();
  const bool valid = is_valid_utf8(bytes);
  if (valid && text != bytes)
    std::abort();
  if (decode_utf8_lossy(text) != text)
    std::abort();
  // The first byte picks the block length, so the splits vary with the input.
  const std::size_t step = size == 0 ? 1 : 1 + data[0] % 7;
  Utf8Checker checker;
  for (std::size_t at = 0; at < size; at += step)
    checker.feed(bytes.substr(at, step));
  if (checker.finish() != valid)
    std::abort();
  return 0;
}
