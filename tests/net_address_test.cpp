// The address text of both connecting commands, read before any traffic.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "net/address.hpp"

namespace kelti::net {
namespace {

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
    auto endpoint = read_address(c.host, 22);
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
  auto endpoint = read_address("localhost", 22220);
  ASSERT_TRUE(endpoint);
  EXPECT_TRUE(endpoint->address().is_loopback());
  EXPECT_EQ(endpoint->port(), 22220);
}

}  // namespace
}  // namespace kelti::net
