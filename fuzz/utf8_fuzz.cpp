// The lossy UTF-8 decoder of router replies: its output is always valid UTF-8, and valid
// input comes out unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ssh/library.hpp"
#include "tcp_exchange.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = kelti::decode_utf8_lossy(bytes);
  if (!kelti::ssh::is_valid_utf8(text))
    std::abort();
  if (kelti::ssh::is_valid_utf8(bytes) && text != bytes)
    std::abort();
  if (kelti::decode_utf8_lossy(text) != text)
    std::abort();
  return 0;
}
