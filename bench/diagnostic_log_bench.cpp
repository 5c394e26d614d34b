// The diagnostic log under a long run: a million lines through the process's log, as the
// program writes them, and the size of its folder after each hundred thousand. Prints the
// figures; asserts nothing.
//   usage: diagnostic-log-bench [lines] [folder]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diagnostics/diagnostic_log.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const fs::path folder =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "kelti-log-bench";
  fs::remove_all(folder);
  auto& log = kelti::diagnostics::log();
  log.write_to(folder);
  const auto start = std::chrono::steady_clock::now();
  std::uintmax_t largest = 0;
  for (long i = 1; i <= lines; ++i) {
    log.add(i % 10 == 0 ? kelti::diagnostics::Level::Error : kelti::diagnostics::Level::Info,
            "page", "Command execution failed: line " + std::to_string(i) + " of the bench\x1b[2J");
    if (i % 100000 == 0 || i == lines) {
      std::uintmax_t size = 0;
      int files = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        size += entry.file_size();
        ++files;
      }
      largest = std::max(largest, size);
      std::printf("%8ld lines: %d files, %ju bytes in the folder\n", i, files, size);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld lines in %.2f s (%.0f lines/s); largest folder %ju bytes (bound %ju)\n", lines,
              seconds, static_cast<double>(lines) / seconds, largest,
              static_cast<std::uintmax_t>(4) << 20);
  std::printf("lines held in memory: %zu\n", log.lines_after(0).size());
  fs::remove_all(folder);
  return 0;
}
