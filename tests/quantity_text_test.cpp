// Limits named in rejection texts, from the limits themselves.
#include "text/quantity_text.hpp"

#include <gtest/gtest.h>

namespace kelti::text {
namespace {

using namespace std::chrono_literals;

TEST(QuantityText, DurationsInTheLargestWholeUnit) {
  const struct {
    std::chrono::milliseconds duration;
    const char* text;
  } cases[] = {
      {10min, "10 minutes"}, {1min, "1 minute"},  {90s, "90 seconds"}, {30s, "30 seconds"},
      {1s, "1 second"},      {1500ms, "1500 ms"}, {300ms, "300 ms"},   {0ms, "0 ms"},
  };
  for (const auto& sample : cases)
    EXPECT_EQ(duration_text(sample.duration), sample.text) << sample.duration.count();
}

TEST(QuantityText, SizesInTheLargestWholeBinaryUnit) {
  const struct {
    std::size_t bytes;
    const char* text;
  } cases[] = {
      {std::size_t{256} << 20, "256 MiB"},
      {std::size_t{16} << 20, "16 MiB"},
      {(std::size_t{4} << 20) + 1024, "4097 KiB"},
      {1024, "1 KiB"},
      {1000, "1000 bytes"},
      {1, "1 byte"},
      {0, "0 bytes"},
  };
  for (const auto& sample : cases)
    EXPECT_EQ(size_text(sample.bytes), sample.text) << sample.bytes;
}

}  // namespace
}  // namespace kelti::text
