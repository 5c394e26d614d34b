#include "bridge/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <optional>
#include <thread>

namespace kelti::bridge {

namespace {

std::string internal_error_text(const std::string& name, const char* what) {
  return "internal error in " + name + (what == nullptr ? "" : std::string(": ") + what);
}

// Hands the answer over; should that fail (no memory for the answer's text, say), the
// call is rejected instead, with a short text that needs next to none. The rule is one
// answer per call, and an exception must never reach a worker thread, where it would end
// the program.
void answer_once(const AnswerSink& sink, Outcome answer, const std::string& name) {
  std::string failure;
  try {
    sink(std::move(answer));
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
  }
  try {
    sink(
        Outcome::rejection(internal_error_text(name, failure.empty() ? nullptr : failure.c_str())));
  } catch (...) {
    // Nothing is left to answer with.
  }
}

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table)
    : table_(table),
      serial_lane_(std::make_unique<asio::thread_pool>(1)),
      queued_lane_(std::make_unique<asio::thread_pool>(1)) {}

Dispatcher::~Dispatcher() {
  serial_lane_->join();
  queued_lane_->join();
  if (pool_)
    pool_->join();
}

asio::thread_pool& Dispatcher::lane_of(const Command& command) {
  switch (command.lane) {
    case Lane::Serial:
      return *serial_lane_;
    case Lane::Queued:
      return *queued_lane_;
    case Lane::Pool:
      break;
  }
  return pool();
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
  if (--pending_ == 0)
    idle_.notify_all();
}

void Dispatcher::wait_until_idle() {
  std::unique_lock lock(pending_mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

void Dispatcher::run(const Command& command, const Handler& handler,
                     std::variant<Arguments, Json> input, const AnswerSink& sink) {
  std::optional<Outcome> answer;
  try {
    if (const auto* args = std::get_if<Json>(&input)) {
      auto decoded = decode_arguments(command, *args);
      if (decoded)
        input = std::move(decoded).value();
      else
        answer = Outcome::rejection(decoded.error());
    }
    if (!answer)
      answer = handler(std::get<Arguments>(input));
  } catch (const std::exception& error) {
    // A command reports its failures as rejections; this only guards the exactly-once rule.
    answer = Outcome::rejection(internal_error_text(command.name, error.what()));
  } catch (...) {
    answer = Outcome::rejection(internal_error_text(command.name, nullptr));
  }
  answer_once(sink, std::move(*answer), command.name);
}

void Dispatcher::dispatch(const std::string& name, const Json& args, const AnswerSink& sink) {
  bool counted = false;
  try {
    const Command* command = table_.find(name);
    if (command == nullptr) {
      answer_once(sink, Outcome::rejection(not_found_text(name)), name);
      return;
    }
    // A command without parameters ignores its arguments, whatever they hold: they are not
    // copied into its task.
    std::variant<Arguments, Json> input;
    if (command->lane != Lane::Serial && !command->parameters.empty())
      input = args;
    if (command->lane == Lane::Serial) {
      // Decoded before queueing, and only here: a bad argument is answered at once and
      // nothing runs.
      auto decoded = decode_arguments(*command, args);
      if (!decoded) {
        answer_once(sink, Outcome::rejection(decoded.error()), name);
        return;
      }
      input = std::move(decoded).value();
    }
    Handler handler = command->handler_at_call ? command->handler_at_call() : command->handler;
    {
      std::lock_guard lock(pending_mutex_);
      ++pending_;
      counted = true;
    }
    asio::post(lane_of(*command), [this, command, handler = std::move(handler),
                                   input = std::move(input), sink]() mutable {
      run(*command, handler, std::move(input), sink);
      finished();
    });
  } catch (const std::exception& error) {
    // Not queued (no memory for the task, say): the call is answered here, and only here.
    if (counted)
      finished();
    answer_once(sink, Outcome::rejection(internal_error_text(name, error.what())), name);
  } catch (...) {
    if (counted)
      finished();
    answer_once(sink, Outcome::rejection(internal_error_text(name, nullptr)), name);
  }
}

}  // namespace kelti::bridge
