#include "wifi/nmcli_scanner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "text/quantity_text.hpp"
#include "text/system_text.hpp"
#include "wifi/nmcli_listing.hpp"

extern char** environ;

namespace kelti::wifi {
namespace {

class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

// Close-on-exec, so that a child started by another thread at the same time never
// inherits our ends and keeps them open.
bool open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return false;
  pipe.read_end.adopt(ends[0]);
  pipe.write_end.adopt(ends[1]);
  return true;
}

enum class Drained { Ended, TimedOut, TooLarge };

// Reads both streams to their end together, so that neither can fill up and stall the
// child while we wait on the other. Stops at `deadline`, or once the two together hold more
// than `limit` bytes.
Drained drain(int output_fd, int error_fd, std::string& output, std::string& error,
              std::chrono::steady_clock::time_point deadline, std::size_t limit) {
  std::array<pollfd, 2> streams{{{output_fd, POLLIN, 0}, {error_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&output, &error};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return Drained::TimedOut;
    const int ready = ::poll(streams.data(), streams.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return Drained::Ended;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0)
        continue;
      char chunk[4096];
      ssize_t got = ::read(streams[i].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0) {
        streams[i].fd = -1;
        --open_streams;
      } else {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
        if (output.size() + error.size() > limit)
          return Drained::TooLarge;
      }
    }
  }
  return Drained::Ended;
}

// Waits for the child's end until `deadline`. A tool may close its streams and run on; the
// scan must not wait for it longer than for its output. False when it has not ended.
bool ended_by(pid_t child, int& status, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR))
      return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

class NmcliScanner final : public Scanner {
 public:
  NmcliScanner(std::string program, std::chrono::seconds limit)
      : program_(std::move(program)), limit_(limit) {}

  ScanResult scan() override {
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    Pipe output;
    Pipe error;
    if (!open_pipe(output) || !open_pipe(error)) {
      return scan_failed("cannot create a pipe (" + text::system_error_words(errno) + ")");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.write_end.get(), STDERR_FILENO);
    // Nothing else: not what the program itself inherited without close-on-exec from
    // whatever started it (a desktop's launcher passes on its own descriptors).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // A group of its own, so that a scan that overruns ends with everything it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> arguments{
        program_,   "--terse", "--escape", "yes",
        "--colors", "no",      "--fields", "BSSID,SSID,CHAN,SIGNAL,SECURITY",
        "device",   "wifi",    "list"};
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    int spawn_error =
        ::posix_spawnp(&child, program_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawn_error != 0) {
      return scan_failed("cannot start nmcli (" + text::system_error_words(spawn_error) + ")");
    }
    output.write_end.reset();
    error.write_end.reset();

    std::string listing;
    std::string messages;
    const Drained drained = drain(output.read_end.get(), error.read_end.get(), listing, messages,
                                  deadline, kListingLimit);
    int status = 0;
    const bool ended = drained == Drained::Ended && ended_by(child, status, deadline);
    if (!ended) {
      // The whole group: whatever the tool started may hold its streams too.
      ::kill(-child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (drained == Drained::TooLarge) {
      return scan_failed("nmcli printed more than " + text::size_text(kListingLimit));
    }
    if (!ended) {
      return scan_failed("no result within " + text::duration_text(limit_));
    }
    if (!WIFEXITED(status)) {
      return scan_failed("nmcli ended abnormally");
    }
    if (WEXITSTATUS(status) != 0) {
      // nmcli says why on its error stream, e.g. "Error: NetworkManager is not running."
      std::string reason = first_lines(messages);
      return scan_failed("nmcli exited with status " + std::to_string(WEXITSTATUS(status)) +
                         (reason.empty() ? "" : " (" + reason + ")"));
    }
    return parse_nmcli_listing(listing);
  }

 private:
  std::string program_;
  std::chrono::seconds limit_;
};

}  // namespace

std::unique_ptr<Scanner> make_nmcli_scanner(std::string program, std::chrono::seconds limit) {
  return std::make_unique<NmcliScanner>(std::move(program), limit);
}

std::unique_ptr<Scanner> make_system_scanner() {
  return make_nmcli_scanner("nmcli");
}

}  // namespace kelti::wifi
