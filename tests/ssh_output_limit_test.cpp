// A remote command's output is bounded: exactly 256 MiB passes, a byte more is refused, and
// the session stays usable. Its own program: pushing that much through the channel is slow
// under the thread sanitizer, and none of it is about threads.
#include <string>

#include "commands/remote_command.hpp"
#include "support/ssh_fixture.hpp"

namespace kelti::testing {
namespace {

TEST_F(SshTest, OutputIsBoundedAt256MiBAndTheSessionStaysUsable) {
  ASSERT_EQ(connect(), ok("SSH Connected"));
  auto output_of = [](std::size_t bytes) {
    return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' a";
  };
  auto exact = run(output_of(kelti::kOutputLimit));
  ASSERT_TRUE(exact.contains("ok")) << exact.dump().substr(0, 200);
  const auto& text = exact["ok"].get_ref<const std::string&>();
  EXPECT_EQ(text.size(), kelti::kOutputLimit);
  EXPECT_EQ(text.find_first_not_of('a'), std::string::npos);
  exact = json();

  EXPECT_EQ(run(output_of(kelti::kOutputLimit + 1)), err("Command output exceeded 256 MiB"));
  // A command that would go on for good is cut off the same way.
  EXPECT_EQ(run("yes"), err("Command output exceeded 256 MiB"));
  EXPECT_EQ(run("echo next"), ok("next\n"));
}

}  // namespace
}  // namespace kelti::testing
