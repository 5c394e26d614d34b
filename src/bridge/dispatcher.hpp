// Dispatch of calls to the command table, with exactly one answer per call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/command.hpp"

namespace asio {
class thread_pool;
}

namespace kelti::bridge {

// Called exactly once per call, from whichever thread finished it. The transport moves
// the answer to the thread that owns the page.
using AnswerSink = std::function<void(Outcome)>;

class Dispatcher {
 public:
  explicit Dispatcher(const CommandTable& table);
  // Waits for every call that has started; calls still queued are answered first.
  ~Dispatcher();

  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Takes one call. Unknown names and undecodable arguments of serial commands are
  // answered at once on the calling thread; everything else is answered when it ends.
  // Nothing is thrown: whatever fails, allocation included, becomes the call's rejection.
  void dispatch(const std::string& name, const Json& args, const AnswerSink& sink);

  // Blocks until every call taken so far has been answered.
  void wait_until_idle();

 private:
  // Runs the command with arguments decoded already (serial commands) or decodes them first.
  void run(const Command& command, const Handler& handler, std::variant<Arguments, Json> input,
           const AnswerSink& sink);
  asio::thread_pool& pool();
  asio::thread_pool& lane_of(const Command& command);
  void finished();

  const CommandTable& table_;
  std::unique_ptr<asio::thread_pool> serial_lane_;
  std::unique_ptr<asio::thread_pool> queued_lane_;
  std::once_flag pool_created_;
  std::unique_ptr<asio::thread_pool> pool_;

  std::mutex pending_mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
};

}  // namespace kelti::bridge
