// A lock that hands itself to waiters in the order they asked for it.
//
// std::mutex makes no such promise: with several remote commands queued, a late one can
// overtake an early one again and again, and an early one waits far longer than its share.
// Pages that poll expect their calls served first come, first served.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kelti::ssh {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return now_serving_ == ticket; });
  }

  // Takes the lock only when nobody holds it or waits for it.
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (next_ticket_ != now_serving_)
      return false;
    ++next_ticket_;
    return true;
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++now_serving_;
    }
    turn_.notify_all();
  }

  // How many callers are queued behind the holder.
  std::size_t waiting() const {
    std::lock_guard guard(mutex_);
    const auto queued = next_ticket_ - now_serving_;
    return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

}  // namespace kelti::ssh
