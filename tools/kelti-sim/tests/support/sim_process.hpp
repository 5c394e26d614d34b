// Runs kelti-sim as a child on free loopback ports and stops it (by its pid) at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelti::sim::testing {

inline constexpr const char* test_password = "sim-test-password";

// A fresh folder under the temporary folder, removed with its contents at destruction.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class SimProcess {
 public:
  // Starts kelti-sim with the test password, the host key under `key_folder` and free ports,
  // plus `arguments`; returns once it reported both ports.
  SimProcess(const std::string& key_folder, const std::vector<std::string>& arguments = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int ssh_port() const { return ssh_port_; }
  int router_port() const { return router_port_; }
  // Everything it wrote to standard error so far.
  std::string log() const;
  // Waits until the log holds `text`; false if it does not within `limit`.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  pid_t pid_ = -1;
  std::string log_path_;
  int ssh_port_ = 0;
  int router_port_ = 0;
};

// Runs kelti-sim to its end (for --help and bad command lines).
struct Finished {
  int exit_code;
  std::string output;  // standard output
  std::string errors;  // standard error
};
Finished run_to_end(const std::vector<std::string>& arguments);

}  // namespace kelti::sim::testing
