// The pieces under the SSH commands that can be checked without a server.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/remote_command.hpp"
#include "ssh/exec.hpp"
#include "ssh/fifo_mutex.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/library.hpp"

namespace kelti::ssh {
namespace {

using namespace std::chrono_literals;

TEST(SshText, FingerprintIsUnpaddedBase64AsOpenSshWritesIt) {
  // SHA-256 of the empty input; OpenSSH would show it without the trailing '='.
  const unsigned char digest[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14,
                                    0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
                                    0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c,
                                    0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  EXPECT_EQ(fingerprint_text(digest), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(SshText, LibraryErrorTextWithoutASessionMessage) {
  EXPECT_EQ(library_error_text(nullptr, LIBSSH2_ERROR_TIMEOUT), "[Session(-9)] timed out");
  EXPECT_EQ(library_error_text(nullptr, -1000),
            "[Session(-1000)] <failed to fetch the error message>");
  EXPECT_EQ(library_error_message(nullptr, LIBSSH2_ERROR_SOCKET_DISCONNECT), "socket disconnected");
}

TEST(SshText, TheTimeLimitTextFollowsTheLimit) {
  const struct {
    std::chrono::milliseconds limit;
    const char* text;
  } cases[] = {
      {kelti::kCommandTimeLimit, "Command did not finish within 10 minutes"},
      {1min, "Command did not finish within 1 minute"},
      {90s, "Command did not finish within 90 seconds"},
      {2s, "Command did not finish within 2 seconds"},
      {1500ms, "Command did not finish within 2 seconds"},
      {1s, "Command did not finish within 1 second"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(time_limit_text(c.limit), c.text) << c.limit.count();
}

// Waiters get the lock in the order they asked for it; std::mutex fails this often.
TEST(SshFifoMutex, ServesWaitersInArrivalOrder) {
  FifoMutex lock;
  std::vector<int> served;
  std::vector<std::thread> waiters;
  lock.lock();
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, i] {
      std::lock_guard guard(lock);
      served.push_back(i);
    });
    // The next one arrives only once this one is queued.
    while (lock.waiting() != static_cast<std::size_t>(i + 1))
      std::this_thread::yield();
  }
  lock.unlock();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// try_lock takes a free lock and never a held one; the queue is served as before.
TEST(SshFifoMutex, TryLockTakesOnlyAFreeLock) {
  FifoMutex lock;
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  std::thread waiter([&] { std::lock_guard guard(lock); });
  while (lock.waiting() != 1)
    std::this_thread::yield();
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace kelti::ssh
