// Dispatch: one answer per call, whatever the lane, the thread or the failure.
#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using kelti::bridge::Arguments;
using kelti::bridge::ArgumentType;
using kelti::bridge::CommandTable;
using kelti::bridge::Dispatcher;
using kelti::bridge::Json;
using kelti::bridge::Lane;
using kelti::bridge::Outcome;

// What the tests compare of an answer.
struct Answer {
  bool ok;
  Json value;
};

class Answers {
 public:
  kelti::bridge::AnswerSink sink(int id) {
    return [this, id](Outcome answer) {
      std::lock_guard lock(mutex_);
      by_id_[id].push_back({answer.ok(), answer.value()});
      order_.push_back(id);
    };
  }
  std::map<int, std::vector<Answer>> by_id() {
    std::lock_guard lock(mutex_);
    return by_id_;
  }
  std::vector<int> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::map<int, std::vector<Answer>> by_id_;
  std::vector<int> order_;
};

CommandTable test_table(std::atomic<int>& serial_running, std::atomic<int>& serial_overlaps) {
  CommandTable table;
  table.add({"echo", {{"text", ArgumentType::String}}, Lane::Pool, [](const Arguments& args) {
               return Outcome::success(Json(args.string("text")));
             }});
  table.add(
      {"refuse", {}, Lane::Pool, [](const Arguments&) { return Outcome::rejection("refused"); }});
  table.add({"throws", {}, Lane::Pool, [](const Arguments&) -> Outcome {
               throw std::runtime_error("boom");
             }});
  table.add({"serial", {{"n", ArgumentType::Port}}, Lane::Serial, [&](const Arguments& args) {
               if (serial_running.fetch_add(1) != 0)
                 ++serial_overlaps;
               std::this_thread::sleep_for(std::chrono::milliseconds(2));
               serial_running.fetch_sub(1);
               return Outcome::success(Json(args.port("n")));
             }});
  table.add({"slow", {}, Lane::Pool, [](const Arguments&) {
               std::this_thread::sleep_for(std::chrono::milliseconds(300));
               return Outcome::success(Json("slow"));
             }});
  return table;
}

TEST(Dispatcher, ManyConcurrentCallsGetExactlyOneAnswerEach) {
  std::atomic<int> running{0}, overlaps{0};
  auto table = test_table(running, overlaps);
  Answers answers;
  {
    Dispatcher dispatcher(table);
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < 100; ++i) {
          int id = t * 1000 + i;
          switch (i % 5) {
            case 0:
              dispatcher.dispatch("echo", {{"text", std::to_string(id)}}, answers.sink(id));
              break;
            case 1:
              dispatcher.dispatch("refuse", {}, answers.sink(id));
              break;
            case 2:
              dispatcher.dispatch("throws", {}, answers.sink(id));
              break;
            case 3:
              dispatcher.dispatch("serial", {{"n", i}}, answers.sink(id));
              break;
            case 4:
              dispatcher.dispatch("missing", {}, answers.sink(id));
              break;
          }
        }
      });
    }
    for (auto& caller : callers)
      caller.join();
    dispatcher.wait_until_idle();
  }
  auto by_id = answers.by_id();
  ASSERT_EQ(by_id.size(), 400u);
  for (const auto& [id, list] : by_id) {
    ASSERT_EQ(list.size(), 1u) << id;
    const Answer& answer = list.front();
    switch ((id % 1000) % 5) {
      case 0:
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, std::to_string(id));
        break;
      case 1:
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "refused");
        break;
      case 2:
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "internal error in throws: boom");
        break;
      case 3:
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, (id % 1000));
        break;
      case 4:
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "command missing not found");
        break;
    }
  }
  EXPECT_EQ(overlaps.load(), 0) << "serial commands overlapped";
}

TEST(Dispatcher, SerialCommandsRunInCallOrder) {
  std::atomic<int> running{0}, overlaps{0};
  auto table = test_table(running, overlaps);
  Answers answers;
  Dispatcher dispatcher(table);
  for (int i = 0; i < 50; ++i)
    dispatcher.dispatch("serial", {{"n", i}}, answers.sink(i));
  dispatcher.wait_until_idle();
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i)
    expected[i] = i;
  EXPECT_EQ(answers.order(), expected);
}

TEST(Dispatcher, BadArgumentsOfSerialCommandsAreAnsweredAtOnce) {
  std::atomic<int> running{0}, overlaps{0};
  auto table = test_table(running, overlaps);
  Answers answers;
  Dispatcher dispatcher(table);
  dispatcher.dispatch("serial", {{"n", "7"}}, answers.sink(1));
  // Answered on the calling thread, before dispatch returns.
  auto by_id = answers.by_id();
  ASSERT_EQ(by_id[1].size(), 1u);
  EXPECT_EQ(by_id[1][0].value,
            "invalid args `n` for command `serial`: invalid type: string \"7\", expected u16");
}

TEST(Dispatcher, PoolCommandsDoNotHoldUpSerialOnes) {
  std::atomic<int> running{0}, overlaps{0};
  auto table = test_table(running, overlaps);
  Answers answers;
  Dispatcher dispatcher(table);
  dispatcher.dispatch("slow", {}, answers.sink(1));
  dispatcher.dispatch("serial", {{"n", 2}}, answers.sink(2));
  dispatcher.wait_until_idle();
  EXPECT_EQ(answers.order(), (std::vector<int>{2, 1}));
}

// The answer step itself fails, as it does when the answer's text cannot be allocated. An
// exception that leaves a worker thread would end the whole program.
TEST(Dispatcher, AnAnswerStepThatThrowsBadAllocRejectsTheCallAndTheProgramGoesOn) {
  CommandTable table;
  for (Lane lane : {Lane::Serial, Lane::Pool, Lane::Queued}) {
    table.add({"result_on_lane_" + std::to_string(static_cast<int>(lane)),
               {},
               lane,
               [](const Arguments&) { return Outcome::success(Json("a large result")); }});
  }
  Answers answers;
  Dispatcher dispatcher(table);
  int id = 0;
  for (const auto& name : table.names()) {
    SCOPED_TRACE(name);
    int failing = ++id;
    int next = ++id;
    // Refuses to take a successful answer, as a transport out of memory would.
    auto refusing = [sink = answers.sink(failing)](Outcome answer) {
      if (answer.ok())
        throw std::bad_alloc();
      sink(std::move(answer));
    };
    dispatcher.dispatch(name, {}, refusing);
    dispatcher.dispatch(name, {}, answers.sink(next));
    dispatcher.wait_until_idle();
    auto by_id = answers.by_id();
    ASSERT_EQ(by_id[failing].size(), 1u);
    EXPECT_FALSE(by_id[failing][0].ok);
    EXPECT_EQ(by_id[failing][0].value, "internal error in " + name + ": std::bad_alloc");
    ASSERT_EQ(by_id[next].size(), 1u);
    EXPECT_EQ(by_id[next][0].value, "a large result");
  }
  // An unknown name is answered on the calling thread, through the same guard: the first
  // attempt fails, the rejection that replaces it arrives.
  auto attempts = std::make_shared<int>(0);
  dispatcher.dispatch("missing", {}, [attempts, sink = answers.sink(99)](Outcome answer) {
    if (++*attempts == 1)
      throw std::bad_alloc();
    sink(std::move(answer));
  });
  auto by_id = answers.by_id();
  ASSERT_EQ(by_id[99].size(), 1u);
  EXPECT_EQ(by_id[99][0].value, "internal error in missing: std::bad_alloc");
}

// Queued commands wait for one another without holding the pool: with every pool worker's
// worth of them stuck, pool commands still start at once, and the queue keeps its order.
TEST(Dispatcher, QueuedCommandsKeepTheirOrderAndLeaveThePoolFree) {
  std::mutex gate_mutex;
  std::condition_variable gate_opened;
  bool gate_open = false;
  CommandTable table;
  table.add({"queued", {{"n", ArgumentType::Port}}, Lane::Queued, [&](const Arguments& args) {
               std::unique_lock lock(gate_mutex);
               gate_opened.wait(lock, [&] { return gate_open; });
               return Outcome::success(Json(args.port("n")));
             }});
  table.add({"pooled", {}, Lane::Pool, [](const Arguments&) {
               return Outcome::success(Json("pooled"));
             }});
  Answers answers;
  Dispatcher dispatcher(table);
  const int queued = static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 2;
  for (int i = 0; i < queued; ++i)
    dispatcher.dispatch("queued", {{"n", i}}, answers.sink(i));
  std::promise<void> pooled_answered;
  dispatcher.dispatch("pooled", {}, [&](Outcome) { pooled_answered.set_value(); });
  EXPECT_EQ(pooled_answered.get_future().wait_for(std::chrono::seconds(20)),
            std::future_status::ready)
      << "a pool command waited behind queued ones";
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_opened.notify_all();
  dispatcher.wait_until_idle();
  std::vector<int> expected(queued);
  for (int i = 0; i < queued; ++i)
    expected[i] = i;
  EXPECT_EQ(answers.order(), expected);
}

}  // namespace
