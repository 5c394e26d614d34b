#include "text/quantity_text.hpp"

namespace kelti::text {
namespace {

std::string counted(long long count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace

std::string duration_text(std::chrono::milliseconds duration) {
  using namespace std::chrono;
  const auto count = duration.count();
  if (count != 0 && duration % minutes(1) == milliseconds(0))
    return counted(duration_cast<minutes>(duration).count(), "minute");
  if (count != 0 && duration % seconds(1) == milliseconds(0))
    return counted(duration_cast<seconds>(duration).count(), "second");
  return std::to_string(count) + " ms";
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * 1024;
  if (bytes != 0 && bytes % kMiB == 0)
    return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0)
    return std::to_string(bytes / kKiB) + " KiB";
  return counted(static_cast<long long>(bytes), "byte");
}

}  // namespace kelti::text
