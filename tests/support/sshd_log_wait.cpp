// Waiting for sshd's log, the same for a local server and one driven over its control port.
#include <thread>

#include "support/sshd_server.hpp"

namespace kelti::testing {

bool SshdServer::wait_for_log(const std::string& text, int times,
                              std::chrono::milliseconds limit) const {
  auto occurrences = [&] {
    const std::string text_so_far = log();
    int count = 0;
    for (auto at = text_so_far.find(text); at != std::string::npos;
         at = text_so_far.find(text, at + 1)) {
      ++count;
    }
    return count;
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (occurrences() < times) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kelti::testing
