// The address text of both connecting commands, read before any traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/address.hpp"

namespace kelti::net {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 5000ms;

TEST(NetAddress, LiteralsStandForThemselvesAndWhatIsNoAddressIsRefused) {
  const struct {
    std::string host;
    std::string expected;  // the endpoint as Asio prints it, or "invalid"
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:22"},
      {"::1", "[::1]:22"},
      {"[::1]", "[::1]:22"},
      {"::ffff:127.0.0.2", "[::ffff:127.0.0.2]:22"},
      // Loopback texts only, so that a parser that takes the port sends nothing off this
      // machine.
      {"127.0.0.9:22", "invalid"},
      {"[::1]:22", "invalid"},
      {"[not-an-address]", "invalid"},
      {"::1::2", "invalid"},
      {"", "invalid"},
      // The system's parsers would stop at the NUL and use what came before it.
      {std::string("127.0.0.1\0", 10), "invalid"},
      {std::string("127.0.0.1\0evil.example", 22), "invalid"},
      {std::string("local\0host", 10), "invalid"},
  };
  for (const auto& c : cases) {
    auto endpoint = read_address(c.host, 22, kBound);
    if (c.expected == "invalid") {
      ASSERT_FALSE(endpoint) << c.host;
      EXPECT_EQ(endpoint.error(), AddressFault::Invalid) << c.host;
    } else {
      ASSERT_TRUE(endpoint) << c.host;
      std::ostringstream text;
      text << *endpoint;
      EXPECT_EQ(text.str(), c.expected) << c.host;
    }
  }
}

TEST(NetAddress, ANameGoesToTheResolver) {
  auto endpoint = read_address("localhost", 22220, kBound);
  ASSERT_TRUE(endpoint);
  EXPECT_TRUE(endpoint->address().is_loopback());
  EXPECT_EQ(endpoint->port(), 22220);
}

// A resolver that answers when the test lets it (a name server on a Wi-Fi that never
// answers, until the test ends), and tells which names it was asked for.
struct HeldResolver {
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<std::string>> asked = std::make_shared<std::promise<std::string>>();

  Lookup lookup() const {
    return [release = release->get_future().share(), asked = asked](const std::string& host,
                                                                    std::uint16_t port) {
      asked->set_value(host);
      release.wait();
      return AddressResult(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    };
  }
};

// A name is looked up within the connect's bound: past it the call fails, and the lookup,
// left to itself, cannot touch it any more.
TEST(NetAddress, ANameServerThatDoesNotAnswerIsGivenUpAtTheBound) {
  HeldResolver resolver;
  auto asked = resolver.asked->get_future();
  auto answered = std::async(std::launch::async, [&] {
    return read_address("rover.invalid", 22, 300ms, resolver.lookup());
  });
  ASSERT_EQ(answered.wait_for(60s), std::future_status::ready) << "the lookup held the call";
  EXPECT_EQ(asked.get(), "rover.invalid");
  auto endpoint = answered.get();
  ASSERT_FALSE(endpoint);
  EXPECT_EQ(endpoint.error(), AddressFault::TimedOut);
  resolver.release->set_value();
}

// A resolver that never answers (until the test lets it), counting the names it was asked.
struct StuckResolver {
  struct Shared {
    std::mutex mutex;
    std::condition_variable asked_more;
    int asked = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  Lookup lookup() const {
    return [shared = shared](const std::string&, std::uint16_t port) {
      {
        std::lock_guard guard(shared->mutex);
        ++shared->asked;
        shared->asked_more.notify_all();
      }
      shared->released.wait();
      return AddressResult(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    };
  }
  // Calls until `count` lookups are stuck in it at once (a lookup a test before left may
  // still hold a place for a moment).
  void fill(int count) const {
    std::unique_lock guard(shared->mutex);
    while (shared->asked < count) {
      const int before = shared->asked;
      guard.unlock();
      EXPECT_FALSE(read_address("stuck.invalid", 22, 1ms, lookup()));
      guard.lock();
      shared->asked_more.wait_for(guard, 1s, [&] { return shared->asked > before; });
    }
  }
};

Lookup answering_lookup(std::shared_ptr<std::atomic<int>> asked) {
  return [asked](const std::string&, std::uint16_t port) {
    ++*asked;
    return AddressResult(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  };
}

// Lookups that never answer do not pile up threads: past kLookupsInFlight of them a call
// fails at once as timed out, without asking the resolver, however long its own bound;
// once they end, names are looked up again.
TEST(NetAddress, LookupsThatNeverAnswerAreBoundedAndTheRestFailAtOnce) {
  StuckResolver stuck;
  stuck.fill(kLookupsInFlight);
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto endpoint =
      read_address("one-more.invalid", 22, std::chrono::hours(1), answering_lookup(asked));
  ASSERT_FALSE(endpoint);
  EXPECT_EQ(endpoint.error(), AddressFault::TimedOut);
  EXPECT_EQ(*asked, 0);
  {
    std::lock_guard guard(stuck.shared->mutex);
    EXPECT_EQ(stuck.shared->asked, kLookupsInFlight);
  }

  stuck.shared->release.set_value();
  // The stuck lookups end on their own threads, soon but not at once.
  bool answered = false;
  for (int attempt = 0; attempt < 6000 && !answered; ++attempt) {
    answered =
        bool(read_address("again.invalid", 22, std::chrono::hours(1), answering_lookup(asked)));
    if (!answered)
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(answered) << "the places of the ended lookups were never freed";
}

// A program may end while lookups are still running: some that never answer, and one
// that answers as the program ends, after its own exit handlers have begun.
TEST(NetAddressDeathTest, TheProgramEndsWithLookupsStillRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StuckResolver never;
        never.fill(kLookupsInFlight - 1);
        static std::promise<void> ending;
        std::atexit([] { ending.set_value(); });
        auto ends = ending.get_future().share();
        EXPECT_FALSE(read_address(
            "at-exit.invalid", 22, 1ms, [ends](const std::string&, std::uint16_t port) {
              ends.wait();
              return AddressResult(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
            }));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NetAddress, AResolverThatAnswersInTimeIsHeardAndLiteralsNeverReachIt) {
  const struct {
    std::string host;
    AddressResult answer;
    std::vector<std::string> asked;
  } cases[] = {
      {"rover.lan",
       AddressResult(asio::ip::tcp::endpoint(asio::ip::make_address("10.1.2.3"), 22)),
       {"rover.lan"}},
      {"gone.lan", fail(AddressFault::Invalid), {"gone.lan"}},
      {"empty.lan", fail(AddressFault::NoAddress), {"empty.lan"}},
      {"192.168.8.8", fail(AddressFault::Invalid), {}},
      {"[::1]", fail(AddressFault::Invalid), {}},
      {"::ffff:10.0.0.1", fail(AddressFault::Invalid), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto asked = std::make_shared<std::vector<std::string>>();
    auto endpoint =
        read_address(c.host, 22, kBound, [answer = c.answer, asked](const std::string& host, auto) {
          asked->push_back(host);
          return answer;
        });
    EXPECT_EQ(*asked, c.asked);
    if (c.asked.empty()) {
      EXPECT_TRUE(endpoint) << "a literal stands for itself";
    } else if (c.answer) {
      ASSERT_TRUE(endpoint);
      EXPECT_EQ(*endpoint, *c.answer);
    } else {
      ASSERT_FALSE(endpoint);
      EXPECT_EQ(endpoint.error(), c.answer.error());
    }
  }
}

}  // namespace
}  // namespace kelti::net
