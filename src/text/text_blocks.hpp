// Text that arrives in pieces (a command's standard output), held in the blocks it was read
// into and checked as UTF-8 while it arrives. The answer writer writes straight from the
// blocks: a large output is never joined into one string, and never scanned twice for its
// encoding.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelti::text {

class TextBlocks {
 public:
  struct Block {
    // Frees a block's memory as it was taken: large blocks are mappings of their own, given
    // back whole with the huge-page hint on them; small ones come from the heap.
    struct Release {
      std::size_t mapped = 0;  // the mapping's length, 0 for heap memory
      void operator()(char* data) const noexcept;
    };
    std::unique_ptr<char[], Release> data;
    std::size_t capacity;
    std::size_t used;
    std::string_view view() const { return {data.get(), used}; }
  };

  // Memory for a block of `capacity` bytes, its contents unset. Blocks of 4 MiB and more are
  // mappings of their own, with the huge-page hint where the system has one.
  static Block allocate(std::size_t capacity, std::size_t used = 0);

  // Holds at most `limit` + 1 bytes: one byte past the limit is enough to know that the
  // text is too long.
  explicit TextBlocks(std::size_t limit);
  TextBlocks(TextBlocks&&) noexcept = default;
  TextBlocks& operator=(TextBlocks&&) noexcept = default;

  // Room for the next bytes: the free end of the last block, never empty while the text
  // is within its limit. Blocks grow with the text (64 KiB to 64 MiB): a single growing
  // buffer would copy itself at every step and briefly hold twice the text.
  std::span<char> space();
  // Counts `count` bytes written into space() and checks them; a sequence cut by the end
  // of a block moves to the next one, so every block holds whole characters.
  void commit(std::size_t count);

  bool over_limit() const { return size_ > limit_; }
  // False from the first byte that cannot be UTF-8, or, once finished, when the text ends
  // inside a character.
  bool valid() const { return valid_; }
  // The text is complete: a character still open at its end makes it invalid.
  void finish();

  std::size_t size() const { return size_; }
  const std::vector<Block>& blocks() const { return blocks_; }
  // The blocks themselves, for a reader that frees each once it has been read.
  std::vector<Block> release() &&;
  std::string joined() const;

  // A finished text of one block holding `text`, which must be valid UTF-8.
  static TextBlocks from(std::string_view text);

 private:
  std::size_t limit_;
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  // Where the last block's unchecked bytes begin: at most a character's first three bytes
  // wait here for the rest.
  std::size_t checked_ = 0;
  // How far into the last block its pages have been mapped ahead of the reads.
  std::size_t prefaulted_ = 0;
  bool valid_ = true;
};

}  // namespace kelti::text
