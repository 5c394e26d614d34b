// An answer's bytes in a sealed memory file (Linux): the window hands the file's descriptor
// to its helper in the web process, which maps it and makes the page's string in one step.
// Sealed, so the web process may map it without fear that it shrinks or changes under it.
// Free of wx and WebKit, so it is unit-tested.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "text/text_blocks.hpp"

namespace kelti::page_link {

class SealedAnswer {
 public:
  // The blocks' bytes in a new sealed file; fails with why when the system refuses one, and
  // the blocks are still the caller's to send another way.
  static Result<SealedAnswer> write(const text::TextBlocks& bytes);

  SealedAnswer(SealedAnswer&& other) noexcept;
  SealedAnswer& operator=(SealedAnswer&& other) noexcept;
  SealedAnswer(const SealedAnswer&) = delete;
  SealedAnswer& operator=(const SealedAnswer&) = delete;
  ~SealedAnswer();

  int descriptor() const { return descriptor_; }
  std::size_t size() const { return size_; }

 private:
  SealedAnswer(int descriptor, std::size_t size) : descriptor_(descriptor), size_(size) {}
  int descriptor_ = -1;
  std::size_t size_ = 0;
};

}  // namespace kelti::page_link
