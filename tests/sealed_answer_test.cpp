// The sealed memory file that carries a large answer to the page's helper: the bytes of every
// block in order, and seals that keep the file from changing under the helper's mapping.
#include "page_link/sealed_answer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using kelti::page_link::SealedAnswer;
using kelti::text::TextBlocks;

// A text written in pieces, so that it spans several blocks as a command's output does.
TextBlocks text_in_blocks(const std::string& text) {
  TextBlocks blocks(text.size() + 16);
  std::size_t written = 0;
  while (written < text.size()) {
    auto space = blocks.space();
    const std::size_t count = std::min({space.size(), text.size() - written, std::size_t{7919}});
    std::copy_n(text.data() + written, count, space.data());
    blocks.commit(count);
    written += count;
  }
  blocks.finish();
  return blocks;
}

std::string file_contents(int descriptor, std::size_t size) {
  if (size == 0)
    return {};
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
  if (mapped == MAP_FAILED)
    return "(not mapped)";
  std::string contents(static_cast<const char*>(mapped), size);
  munmap(mapped, size);
  return contents;
}

TEST(SealedAnswer, HoldsEveryBlockInOrder) {
  std::string text;
  for (int line = 0; text.size() < (3u << 20); ++line)
    text += "line " + std::to_string(line) + ": é € 😀 \"quoted\" \\ \n";
  text.push_back('\0');
  const auto blocks = text_in_blocks(text);
  ASSERT_GT(blocks.blocks().size(), 2u);

  auto sealed = SealedAnswer::write(blocks);
  ASSERT_TRUE(sealed) << sealed.error();
  struct stat status {};
  ASSERT_EQ(fstat(sealed->descriptor(), &status), 0);
  EXPECT_EQ(static_cast<std::size_t>(status.st_size), text.size());
  EXPECT_EQ(sealed->size(), text.size());
  EXPECT_TRUE(file_contents(sealed->descriptor(), text.size()) == text);

  const auto empty = SealedAnswer::write(text_in_blocks(""));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->size(), 0u);
}

TEST(SealedAnswer, CannotBeChangedOnceWritten) {
  auto sealed = SealedAnswer::write(text_in_blocks("the answer"));
  ASSERT_TRUE(sealed) << sealed.error();
  const int descriptor = sealed->descriptor();
  EXPECT_EQ(pwrite(descriptor, "X", 1, 0), -1);
  EXPECT_NE(ftruncate(descriptor, 3), 0);
  EXPECT_NE(ftruncate(descriptor, 1 << 20), 0);
  EXPECT_EQ(mmap(nullptr, 10, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0), MAP_FAILED);
  EXPECT_EQ(fcntl(descriptor, F_ADD_SEALS, F_SEAL_FUTURE_WRITE), -1);
  EXPECT_EQ(file_contents(descriptor, 10), "the answer");
}

TEST(SealedAnswer, ClosesItsFileOnce) {
  int descriptor = -1;
  std::optional<SealedAnswer> moved;
  {
    auto first = SealedAnswer::write(text_in_blocks("a"));
    ASSERT_TRUE(first) << first.error();
    descriptor = first->descriptor();
    moved.emplace(std::move(first).value());
    EXPECT_EQ(moved->descriptor(), descriptor);
  }  // the answer it was moved from is gone
  EXPECT_NE(fcntl(descriptor, F_GETFD), -1);
  moved.reset();
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
}

}  // namespace
