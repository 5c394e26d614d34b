#include "text/text_blocks.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "text/utf8.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kelti::text {

namespace {

constexpr std::size_t kSmallest = std::size_t{64} << 10;
constexpr std::size_t kLargest = std::size_t{64} << 20;

#if defined(__linux__)
// Gives `advice` for the whole `unit`-aligned pieces of [data, data + size): the range
// starts at the first boundary inside it. A hint only: where the system does not take it,
// memory behaves as usual.
void advise_whole_units(char* data, std::size_t size, std::size_t unit, int advice) {
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const std::size_t skip = (unit - address % unit) % unit;
  if (size <= skip)
    return;
  const std::size_t length = (size - skip) / unit * unit;
  if (length != 0)
    ::madvise(data + skip, length, advice);
}
#endif

// Maps the pages that the next reads will fill in one call. Touched one by one, each page
// costs a fault of its own, and on a virtual machine those faults took longer than reading
// the output from the network. A few mebibytes at a time, never a whole block ahead: the
// last block is seldom filled, and its untouched end should cost no memory.
constexpr std::size_t kPrefaultStep = std::size_t{4} << 20;

void prefault([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  advise_whole_units(data, size, page, MADV_POPULATE_WRITE);
#endif
}

// Asks for huge pages under a large block: one fault then maps 2 MiB instead of 4 KiB, and
// on a virtual machine the faults of a large output cost more than its reading. The block
// is a mapping of its own, so the hint ends with it: given to the allocator's memory, it
// stayed on a freed 28 MiB region that the allocator kept for whatever came next.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedBlock = 2 * kHugePage;

#if defined(__linux__)
char* map_block(std::size_t length) {
  void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED)
    throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  advise_whole_units(static_cast<char*>(data), length, kHugePage, MADV_HUGEPAGE);
#endif
  return static_cast<char*>(data);
}
#endif

}  // namespace

void TextBlocks::Block::Release::operator()(char* data) const noexcept {
#if defined(__linux__)
  if (mapped != 0) {
    ::munmap(data, mapped);
    return;
  }
#endif
  delete[] data;
}

TextBlocks::Block TextBlocks::allocate(std::size_t capacity, std::size_t used) {
#if defined(__linux__)
  if (capacity >= kMappedBlock)
    return Block{std::unique_ptr<char[], Block::Release>(map_block(capacity), {capacity}), capacity,
                 used};
#endif
  return Block{std::unique_ptr<char[], Block::Release>(new char[capacity], {}), capacity, used};
}

TextBlocks::TextBlocks(std::size_t limit) : limit_(limit) {}

std::span<char> TextBlocks::space() {
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
    // The unfinished character at the end of a full block starts the next one.
    std::size_t carried = blocks_.empty() ? 0 : blocks_.back().used - checked_;
    const std::size_t wanted = std::clamp(size_, kSmallest, kLargest);
    const std::size_t room = limit_ + 1 - std::min(size_, limit_ + 1);
    const std::size_t capacity = std::min(wanted, room) + carried;
    Block block = allocate(capacity, carried);
    if (carried != 0) {
      auto& last = blocks_.back();
      std::memcpy(block.data.get(), last.data.get() + checked_, carried);
      last.used = checked_;
    }
    blocks_.push_back(std::move(block));
    checked_ = 0;
    prefaulted_ = 0;
  }
  auto& block = blocks_.back();
  if (prefaulted_ < block.capacity && block.used + kPrefaultStep / 2 > prefaulted_) {
    const std::size_t end =
        std::min(block.capacity, std::max(prefaulted_, block.used) + kPrefaultStep);
    prefault(block.data.get() + prefaulted_, end - prefaulted_);
    prefaulted_ = end;
  }
  return {block.data.get() + block.used, block.capacity - block.used};
}

void TextBlocks::commit(std::size_t count) {
  auto& block = blocks_.back();
  block.used += count;
  size_ += count;
  if (!valid_)
    return;
  const auto open_at = check_utf8(block.view(), checked_);
  valid_ = open_at.has_value();
  if (valid_)
    checked_ = *open_at;
}

void TextBlocks::finish() {
  if (!blocks_.empty() && checked_ != blocks_.back().used)
    valid_ = false;
}

std::vector<TextBlocks::Block> TextBlocks::release() && {
  size_ = 0;
  checked_ = 0;
  return std::move(blocks_);
}

std::string TextBlocks::joined() const {
  std::string text;
  text.reserve(size_);
  for (const auto& block : blocks_)
    text.append(block.view());
  return text;
}

TextBlocks TextBlocks::from(std::string_view text) {
  TextBlocks blocks(text.size());
  if (!text.empty()) {
    Block block = allocate(text.size(), text.size());
    std::memcpy(block.data.get(), text.data(), text.size());
    blocks.blocks_.push_back(std::move(block));
    blocks.size_ = text.size();
    blocks.checked_ = text.size();
  }
  return blocks;
}

}  // namespace kelti::text
