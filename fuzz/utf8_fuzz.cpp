// The UTF-8 unit: the lossy decode always gives valid UTF-8 and leaves valid input unchanged,
// and the check of text arriving in pieces agrees with the whole check wherever the input is split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "text/text_blocks.hpp"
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
  // As command output arrives: in pieces, each checked from where the last left off.
  TextBlocks blocks(size);
  for (std::size_t at = 0; at < size;) {
    const std::size_t end = std::min(size, at + step);
    while (at < end) {
      auto space = blocks.space();
      const std::size_t count = std::min(end - at, space.size());
      std::memcpy(space.data(), data + at, count);
      blocks.commit(count);
      at += count;
    }
  }
  blocks.finish();
  if (blocks.valid() != valid)
    std::abort();
  return 0;
}
