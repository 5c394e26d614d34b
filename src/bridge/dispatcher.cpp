#include "bridge/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <thread>

namespace kelti::bridge {

Dispatcher::Dispatcher(const CommandTable& table)
    : table_(table), serial_lane_(std::make_unique<asio::thread_pool>(1)) {}

Dispatcher::~Dispatcher() {
  serial_lane_->join();
  if (pool_) pool_->join();
}

asio::thread_pool& Dispatcher::pool() {
  // Created on first use, one worker per logical processor.
  std::call_once(pool_created_, [this] {
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    pool_ = std::make_unique<asio::thread_pool>(workers);
  });
  return *pool_;
}

void Dispatcher::finished() {
  std::lock_guard lock(pending_mutex_);
  if (--pending_ == 0) idle_.notify_all();
}

void Dispatcher::wait_until_idle() {
  std::unique_lock lock(pending_mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

void Dispatcher::run(const Command& command, const Json& args, const AnswerSink& sink) {
  Answer answer{false, Json()};
  try {
    auto decoded = decode_arguments(command, args);
    if (auto* rejection = std::get_if<std::string>(&decoded)) {
      answer = {false, Json(*rejection)};
    } else {
      Outcome outcome = command.handler(std::get<Arguments>(decoded));
      bool ok = outcome.ok();
      answer = {ok, std::move(outcome).value()};
    }
  } catch (const std::exception& error) {
    // A command reports its failures as rejections; this only guards the exactly-once rule.
    answer = {false, Json(std::string("internal error in ") + command.name + ": " + error.what())};
  } catch (...) {
    answer = {false, Json("internal error in " + command.name)};
  }
  sink(std::move(answer));
}

void Dispatcher::dispatch(const std::string& name, const Json& args, AnswerSink sink) {
  const Command* command = table_.find(name);
  if (command == nullptr) {
    sink({false, Json(not_found_text(name))});
    return;
  }
  if (command->lane == Lane::Serial) {
    // Decoded before queueing: a bad argument is answered at once and nothing runs.
    auto decoded = decode_arguments(*command, args);
    if (auto* rejection = std::get_if<std::string>(&decoded)) {
      sink({false, Json(*rejection)});
      return;
    }
  }
  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  auto& lane = command->lane == Lane::Serial ? *serial_lane_ : pool();
  asio::post(lane, [this, command, args, sink = std::move(sink)] {
    run(*command, args, sink);
    finished();
  });
}

}  // namespace kelti::bridge
