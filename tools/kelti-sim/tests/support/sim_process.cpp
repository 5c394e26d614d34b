/*
 * Starts the kelti-sim binary for tests, either as a server left running in the background or as a
 * run that is waited for to its end. The SimProcess constructor writes a password file, spawns the
 * child and reads its standard output through a pipe until the line with both ports arrives.
 * Standard error goes to a file, which log and wait_for_log read afresh on each call. run_to_end
 * sends both streams to files in a folder of its own and returns their text with the exit code.
 */
#include "support/sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/spawn.hpp"
#include "support/test_platform.hpp"

namespace kelti::sim::testing {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

pid_t spawn(const std::vector<std::string>& arguments, int output, int errors) {
  using kelti::testing::ChildStream;
  return kelti::testing::spawn_child(
      KELTI_SIM_PATH, arguments,
      {ChildStream::null(), ChildStream::of(output), ChildStream::of(errors), {}});
}

}  // namespace

TemporaryFolder::TemporaryFolder()
    : path_(kelti::testing::make_temporary_folder("kelti-sim-test-").string()) {}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SimProcess::SimProcess(const std::string& key_folder, const std::vector<std::string>& arguments) {
  // The log sits in the caller's folder, so that folder has to outlive this object.
  log_path_ = key_folder + "/sim-" + std::to_string(std::rand()) + ".log";
  int errors = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int pipe_ends[2];
  if (errors < 0 || pipe2(pipe_ends, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot set up kelti-sim");
  // From a file, as a user who keeps it out of the process list would pass it.
  const std::string password_file = key_folder + "/password";
  // The unnamed stream is destroyed at the end of this statement, so the password is flushed to
  // disk before the child starts.
  std::ofstream(password_file) << test_password << "\n";
  // Port 0 lets the system pick free ports, which is why the real numbers have to be read back
  // below.
  std::vector<std::string> all = {
      "--password-file", password_file, "--host-key-dir", key_folder + "/keys",
      "--ssh-port",      "0",           "--router-port",  "0"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  pid_ = spawn(all, pipe_ends[1], errors);
  // The parent gives up its copy of the write end; otherwise read would not see end of file when
  // the child exits early.
  close(pipe_ends[1]);
  close(errors);

  // The first line on standard output names the ports once both listen.
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd descriptor{pipe_ends[0], POLLIN, 0};
    // The 200 ms slices bring control back to the deadline test even when the child prints
    // nothing.
    if (poll(&descriptor, 1, 200) <= 0)
      continue;
    char chunk[256];
    ssize_t got = read(pipe_ends[0], chunk, sizeof chunk);
    // End of file before a full line leaves the loop early, and the match below then fails with
    // the log in the message.
    if (got <= 0)
      break;
    output.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  std::smatch match;
  static const std::regex ready(R"(^ready ssh=127\.0\.0\.1:(\d+) router=127\.0\.0\.1:(\d+)\n)");
  if (!std::regex_search(output, match, ready)) {
    throw std::runtime_error("kelti-sim did not start: " + output + read_file(log_path_));
  }
  ssh_port_ = std::stoi(match[1]);
  router_port_ = std::stoi(match[2]);
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    // A child that has already exited keeps its pid until waitpid collects it, so the signal
    // cannot reach an unrelated process.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string SimProcess::log() const {
  return read_file(log_path_);
}

// The text is looked for before the time is checked, so even a zero limit gets one look. Text
// logged before the call counts too.
bool SimProcess::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (log().find(text) != std::string::npos)
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Finished run_to_end(const std::vector<std::string>& arguments) {
  TemporaryFolder folder;
  std::string output_path = folder.path() + "/out";
  std::string errors_path = folder.path() + "/err";
  // Files take output of any length while the parent sits in waitpid; a full pipe that nobody
  // reads would block the child.
  int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = spawn(arguments, output, errors);
  close(output);
  close(errors);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and is reported as -1. The files are read here,
  // before the folder is removed.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(output_path),
          read_file(errors_path)};
}

}  // namespace kelti::sim::testing
