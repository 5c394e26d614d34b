#include "wifi/tool_run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"
#include "text/quantity_text.hpp"
#include "text/system_text.hpp"

extern char** environ;

namespace kelti::wifi {
namespace {

using Clock = std::chrono::steady_clock;

// How long the output is still read once the tool itself has ended. What the tool printed
// is in the pipe by then; only something it started could still write, and that is ended
// at once.
constexpr auto kReadAfterExit = std::chrono::milliseconds(500);

// How long the reaper goes on ending what the tool left once the run is over. Ending a
// process takes a moment; what is still there after this is something the reaper can
// neither kill nor see (a helper that changed its user, a /proc it cannot read), and is left
// rather than holding the run's thread for ever.
constexpr int kLeftoverSeconds = 5;
// How long the run waits for the reaper once the run is over, before it kills it.
constexpr auto kReaperWait = std::chrono::seconds(kLeftoverSeconds + 2);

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

// --- The reaper: a child of ours that starts the tool and outlives everything the tool
// starts. As a child subreaper it becomes the parent of every process the tool leaves
// behind, those that left its process group (setsid) included, and it ends them all before
// it ends itself. It is forked from a process with other threads, whose locks may be held by
// threads that do not exist in the copy: it takes no lock and allocates nothing. It makes
// system calls, and one call of the C library, posix_spawnp, whose file actions and
// attributes were made before the fork; what is relied on is glibc's own way of running it
// (since 2.24): a stack of its own from mmap, clone with CLONE_VM and CLONE_VFORK, the search
// of PATH in a buffer on that stack, and in the child only system calls up to the exec. It
// takes no lock and calls no malloc, so it is as safe here as in a process of one thread.

// What the reaper tells the run, in order: the tool's process id once it has started, or
// that it could not start; then how it ended.
struct Report {
  enum Kind : int { Started, SpawnFailed, Exited } kind;
  int value;  // the process id, the error number, or the wait status
};

// Everything the reaper needs, made before the fork.
struct ReaperPlan {
  const char* program;
  char* const* argv;
  const posix_spawn_file_actions_t* actions;
  const posix_spawnattr_t* attributes;
  int output;  // the write ends of the tool's two streams
  int error;
  int report;   // where Reports go
  int control;  // the run's end: readable (at its end of stream) when the run is over
};

void write_report(int fd, Report report) {
  // Eight bytes: a pipe writes them whole.
  while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

// Closes the descriptors from `first` to `last`.
void close_range_of(unsigned first, unsigned last) {
  if (::close_range(first, last, 0) == 0)
    return;
  // Kernels before 5.9: one by one, as far as any descriptor can go here.
  const unsigned most = std::min(last, 1U << 20);
  for (unsigned fd = first; fd <= most; ++fd)
    ::close(static_cast<int>(fd));
}

// Closes every descriptor from 3 on but the `keep`s.
void close_all_but(std::array<int, 4> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > from)
      close_range_of(from, static_cast<unsigned>(fd) - 1);
    from = std::max(from, static_cast<unsigned>(fd) + 1);
  }
  close_range_of(from, ~0U);
}

// The number at the start of `text`, or -1.
long leading_number(const char* text) {
  long value = -1;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = (value < 0 ? 0 : value * 10) + (*text - '0');
  return value;
}

// Kills every process whose parent is this one, read from /proc without the C library's
// directory reader (which allocates).
void kill_children() {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0)
    return;
  const long self = ::getpid();
  alignas(dirent64) char entries[4096];
  for (;;) {
    const ssize_t got = ::getdents64(proc, entries, sizeof entries);
    if (got <= 0)
      break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      const long pid = leading_number(name);
      if (pid <= 0 || std::strlen(name) > 10)
        continue;
      // "/proc/<pid>/stat": "<pid> (<name>) <state> <parent> ..."; the name may hold
      // anything, the last ')' ends it.
      char path[32] = "/proc/";
      std::size_t length = std::strlen(path);
      for (const char* c = name; *c != '\0'; ++c)
        path[length++] = *c;
      std::memcpy(path + length, "/stat", 6);
      const int stat = ::open(path, O_RDONLY | O_CLOEXEC);
      if (stat < 0)
        continue;
      char line[512];
      const ssize_t size = ::read(stat, line, sizeof line - 1);
      ::close(stat);
      if (size <= 0)
        continue;
      line[size] = '\0';
      // ") S 1234"
      const char* name_end = std::strrchr(line, ')');
      if (name_end == nullptr || std::strlen(name_end) < 5)
        continue;
      if (leading_number(name_end + 4) == self)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  ::close(proc);
}

long monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// Ends the tool's group and every process left to us, until none is left or for at most
// kLeftoverSeconds. Each killed child's own children come to us as it dies, and are killed
// in the next round. The group is signalled only while the tool is not reaped: until then
// the tool's number, and the group's with it, cannot be given to any other process; once
// the tool is reaped it may be an unrelated group's of the same user. What is left of the
// group by then is the tool's offspring, which is ours, and is killed as such.
void end_everything(pid_t tool) {
  const long give_up = monotonic_seconds() + kLeftoverSeconds;
  bool tool_reaped = false;
  for (;;) {
    if (!tool_reaped)
      ::kill(-tool, SIGKILL);
    kill_children();
    for (;;) {
      const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
      if (ended < 0 && errno == ECHILD)
        return;
      if (ended <= 0)
        break;
      tool_reaped = tool_reaped || ended == tool;
    }
    if (monotonic_seconds() > give_up)
      return;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

// The status of a child that waitid saw end, as waitpid gives it.
int wait_status(const siginfo_t& ended) {
  switch (ended.si_code) {
    case CLD_EXITED:
      return W_EXITCODE(ended.si_status & 0xff, 0);
    case CLD_DUMPED:
      return W_EXITCODE(0, ended.si_status) | WCOREFLAG;
    default:
      return W_EXITCODE(0, ended.si_status);
  }
}

[[noreturn]] void run_reaper(const ReaperPlan& plan) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &default_action, nullptr);
  // A report to a run that has gone must not end the reaper before its work is done.
  struct sigaction ignore_action {};
  ignore_action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore_action, nullptr);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // Nothing of the program's stays open here: not its sockets (an SSH connection would
  // outlive its close), not its standard streams.
  const int null_device = ::open("/dev/null", O_RDWR);
  for (int stream = 0; stream < 3; ++stream)
    ::dup2(null_device, stream);
  close_all_but({plan.output, plan.error, plan.report, plan.control});

  pid_t tool = -1;
  const int spawn_error =
      ::posix_spawnp(&tool, plan.program, plan.actions, plan.attributes, plan.argv, environ);
  ::close(plan.output);
  ::close(plan.error);
  if (spawn_error != 0) {
    write_report(plan.report, {Report::SpawnFailed, spawn_error});
    ::_exit(0);
  }
  write_report(plan.report, {Report::Started, tool});
  // Until the tool ends or the run is over (its limit, or the program gone). Its end is
  // seen without reaping it (WNOWAIT): its group is killed first.
  int pause_ms = 1;
  for (;;) {
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(tool), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == tool) {
      write_report(plan.report, {Report::Exited, wait_status(ended)});
      break;
    }
    pollfd control{plan.control, POLLIN, 0};
    if (::poll(&control, 1, pause_ms) > 0)
      break;
    pause_ms = std::min(pause_ms * 2, 20);
  }
  end_everything(tool);
  ::_exit(0);
}

// --- The run's side.

// The tool's start, with its streams, its group and its signals set for it.
class Spawning {
 public:
  Spawning(int output, int error) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, error, STDERR_FILENO);
    // Nothing else: not what the program itself inherited without close-on-exec from
    // whatever started it (a desktop's launcher passes on its own descriptors).
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes_);
    // A group of its own, the first thing the reaper ends; every signal unblocked and at
    // its default (the reaper ignores SIGPIPE; a worker thread blocks everything).
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes_, 0);
  }
  ~Spawning() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  Spawning(const Spawning&) = delete;
  Spawning& operator=(const Spawning&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A descriptor that refers to one process for as long as it is held, whatever number that
// process had (pidfd_open, Linux 5.3).
int open_process(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The parent's process id in /proc/<pid>/stat, or -1 when it cannot be read.
long parent_of(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int stat = ::open(path, O_RDONLY | O_CLOEXEC);
  if (stat < 0)
    return -1;
  char line[512];
  const ssize_t size = ::read(stat, line, sizeof line - 1);
  ::close(stat);
  if (size <= 0)
    return -1;
  line[size] = '\0';
  const char* name_end = std::strrchr(line, ')');
  if (name_end == nullptr || std::strlen(name_end) < 5)
    return -1;
  return leading_number(name_end + 4);
}

// What reading the tool's streams and the reaper's reports gave.
struct Run {
  std::string listing;
  std::string messages;
  std::optional<int> spawn_error;
  std::optional<int> status;  // the tool's wait status, once it has ended
  bool too_large = false;
  // The reaper's report stream ended without a status or a failed start: it was killed.
  bool reaper_gone = false;
  // The tool, held from its start while it is certainly the reaper's child (its number is
  // then the tool's), for the case that the reaper dies and leaves it.
  Descriptor tool;
  pid_t tool_pid = -1;
};

// Reads both streams together, so that neither can fill up and stall the tool while we
// wait on the other, and the reports beside them. Stops once all three have ended; at
// `deadline`; shortly after the tool has ended, whoever still holds its streams; once the
// streams together hold more than `limit` bytes; or at once when the reaper's reports end
// without the tool's end (the reaper was killed). `reaper` is the reaper's process id.
void read_run(int output_fd, int error_fd, int report_fd, pid_t reaper, Clock::time_point deadline,
              std::size_t limit, Run& run) {
  std::array<pollfd, 3> streams{
      {{output_fd, POLLIN, 0}, {error_fd, POLLIN, 0}, {report_fd, POLLIN, 0}}};
  std::string reports;
  int open_streams = 3;
  auto until = deadline;
  while (open_streams > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0)
      return;
    const int ready = ::poll(streams.data(), streams.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0)
        continue;
      char chunk[4096];
      const ssize_t got = ::read(streams[i].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0) {
        streams[i].fd = -1;
        --open_streams;
        // The reaper gone before it said how the tool ended: nothing is watching the tool
        // any more, and no status will come.
        if (i == 2 && !run.status && !run.spawn_error) {
          run.reaper_gone = true;
          return;
        }
        continue;
      }
      if (i == 2) {
        reports.append(chunk, static_cast<std::size_t>(got));
        while (reports.size() >= sizeof(Report)) {
          Report report;
          std::memcpy(&report, reports.data(), sizeof report);
          reports.erase(0, sizeof report);
          if (report.kind == Report::Started) {
            // The reaper reaps the tool only once its group is ended; its parent being the
            // reaper shows that the number is still the tool's.
            run.tool_pid = report.value;
            run.tool.adopt(open_process(report.value));
            if (run.tool.get() >= 0 && parent_of(report.value) != reaper)
              run.tool.reset();
          } else if (report.kind == Report::SpawnFailed) {
            run.spawn_error = report.value;
          } else {
            run.status = report.value;
            until = std::min(deadline, Clock::now() + kReadAfterExit);
          }
        }
        continue;
      }
      (i == 0 ? run.listing : run.messages).append(chunk, static_cast<std::size_t>(got));
      if (run.listing.size() + run.messages.size() > limit) {
        run.too_large = true;
        return;
      }
    }
  }
}

// Waits for the reaper to end, for at most kReaperWait (its own bound on what it ends, and a
// moment more); a reaper that is still there then is killed. Its end is the end of its
// report stream, the one descriptor of it that nothing else holds.
void end_reaper(pid_t reaper, int report_fd) {
  const auto until = Clock::now() + kReaperWait;
  pollfd report{report_fd, POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) {
      ::kill(reaper, SIGKILL);
      break;
    }
    const int ready = ::poll(&report, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      continue;
    char rest[64];
    const ssize_t got = ::read(report_fd, rest, sizeof rest);
    if (got == 0 || (got < 0 && errno != EINTR))
      break;
  }
  while (::waitpid(reaper, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A reaper that died left the tool to the system, perhaps still running: its group is killed
// while the tool is alive, since its number, and the group's, is the tool's for as long as
// it is (between the look and the kill, it would have to end, be reaped by its new parent
// and have its number taken by a new group). A tool that has ended is not signalled: its
// number may be free by now.
void end_left_tool(const Run& run) {
  if (run.tool.get() < 0)
    return;
  pollfd ended{run.tool.get(), POLLIN, 0};
  if (::poll(&ended, 1, 0) == 0)
    ::kill(-run.tool_pid, SIGKILL);
  ::syscall(SYS_pidfd_send_signal, run.tool.get(), SIGKILL, nullptr, 0);
}

}  // namespace

Result<ToolRun> run_tool(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& name, std::chrono::milliseconds time_limit,
                         std::size_t output_limit) {
  const auto deadline = Clock::now() + time_limit;
  Pipe output;
  Pipe error;
  Pipe report;
  Pipe control;
  if (!open_pipe(output) || !open_pipe(error) || !open_pipe(report) || !open_pipe(control))
    return fail("cannot create a pipe (" + text::system_error_words(errno) + ")");
  const Spawning spawning(output.write_end.get(), error.write_end.get());
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const ReaperPlan plan{program.c_str(),        argv.data(),
                        spawning.actions(),     spawning.attributes(),
                        output.write_end.get(), error.write_end.get(),
                        report.write_end.get(), control.read_end.get()};

  const pid_t reaper = ::fork();
  if (reaper < 0)
    return fail("cannot start " + name + " (" + text::system_error_words(errno) + ")");
  if (reaper == 0)
    run_reaper(plan);
  output.write_end.reset();
  error.write_end.reset();
  report.write_end.reset();
  control.read_end.reset();

  Run run;
  read_run(output.read_end.get(), error.read_end.get(), report.read_end.get(), reaper, deadline,
           output_limit, run);
  // The reaper ends whatever is left (all of it, when the tool has not ended) once the
  // run is over, then itself.
  control.write_end.reset();
  end_reaper(reaper, report.read_end.get());
  if (run.reaper_gone) {
    end_left_tool(run);
    return fail("the process that ran " + name + " ended before it reported how " + name +
                " ended");
  }

  if (run.spawn_error)
    return fail("cannot start " + name + " (" + text::system_error_words(*run.spawn_error) + ")");
  if (run.too_large)
    return fail(name + " printed more than " + text::size_text(output_limit));
  if (!run.status)
    return fail("no result within " + text::duration_text(time_limit));
  if (!WIFEXITED(*run.status))
    return fail(name + " ended abnormally");
  return ToolRun{std::move(run.listing), std::move(run.messages), WEXITSTATUS(*run.status)};
}

}  // namespace kelti::wifi
