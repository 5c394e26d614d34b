#include "commands/test_long_run.hpp"

#include <chrono>
#include <thread>

namespace kelti {

bridge::Outcome test_long_run(const bridge::Arguments&) {
  // A plain sleep of the worker thread: the point is to hold one worker for the whole time.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return bridge::Outcome::success("Done");
}

}  // namespace kelti
