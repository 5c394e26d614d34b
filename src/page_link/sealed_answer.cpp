#include "page_link/sealed_answer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "text/system_text.hpp"

namespace kelti::page_link {

namespace {

constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

std::string system_error(const char* what) {
  return std::string(what) + ": " + text::system_error_words(errno);
}

// Every block's bytes, in order, through as few calls as the system allows.
bool write_blocks(int descriptor, const text::TextBlocks& bytes) {
  std::vector<iovec> pending;
  for (const auto& block : bytes.blocks()) {
    if (block.used > 0)
      pending.push_back({block.data.get(), block.used});
  }
  std::size_t first = 0;
  while (first < pending.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
    const ssize_t written = ::writev(descriptor, &pending[first], count);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (first < pending.size() && left >= pending[first].iov_len) {
      left -= pending[first].iov_len;
      ++first;
    }
    if (left > 0) {
      pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
      pending[first].iov_len -= left;
    }
  }
  return true;
}

}  // namespace

Result<SealedAnswer> SealedAnswer::write(const text::TextBlocks& bytes) {
  const int descriptor = ::memfd_create("kelti-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (descriptor < 0)
    return fail(system_error("memory file"));
  SealedAnswer answer(descriptor, bytes.size());
  if (!write_blocks(descriptor, bytes))
    return fail(system_error("writing the memory file"));
  if (::fcntl(descriptor, F_ADD_SEALS, kSeals) != 0)
    return fail(system_error("sealing the memory file"));
  return answer;
}

SealedAnswer::SealedAnswer(SealedAnswer&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

SealedAnswer& SealedAnswer::operator=(SealedAnswer&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0)
      ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = other.size_;
  }
  return *this;
}

SealedAnswer::~SealedAnswer() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

}  // namespace kelti::page_link
