// A child program with pipes to its standard input and output, for tests that drive a
// program line by line. One implementation per platform; the pipes are never inherited by
// anything but the child, and the environment is given at start, not set in the parent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelti::testing {

class ChildProcess {
 public:
  // Starts `program` with `arguments` (not counting the program's own name). `environment`
  // entries are added to, or replace, the test's own environment. The child's standard
  // error is the test's own, or appended to the file `errors_file` when one is named.
  // Throws std::runtime_error when the program cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {},
               const std::string& errors_file = {});
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes all of `bytes` to the child's standard input; false once the child is gone.
  bool write(const std::string& bytes);
  // The next line (without its line break) of the child's standard output, or nothing
  // once `timeout` has passed or the output has ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Closes the child's standard input.
  void close_input();
  // Waits for the child to end and answers its exit status (-1 if it was killed).
  int wait();

 private:
  struct Platform;
  void read_output();

  std::unique_ptr<Platform> platform_;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::string output_;
  bool output_ended_ = false;
};

}  // namespace kelti::testing
