// The way from the calls' threads to the window's thread. Steps are handed over while the
// window is there; one that arrives after the window has closed is dropped without touching
// wx. Owned by the window and shared with the calls in flight.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace kelti::shell {

class AnswerDelivery : public std::enable_shared_from_this<AnswerDelivery> {
 public:
  // From any thread: runs `step` later on the window's thread, unless the window has closed
  // by then.
  void deliver(std::function<void()> step);
  // On the window's thread, as the window closes.
  void close();

 private:
  std::mutex mutex_;
  // Written on the window's thread only, under the lock.
  bool open_ = true;
};

}  // namespace kelti::shell
