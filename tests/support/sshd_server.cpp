/*
 * Runs a private sshd on loopback for a test and takes it away again. The constructor builds in a
 * fixed order: account, password, host key, then start() on randomly chosen ports until one
 * listens. start() writes a fresh configuration from the current members, spawns sshd and watches
 * its log file. pid_ is the shared state: it is positive only between a start() that succeeded and
 * the next stop(). The destructor stops the server before it removes the account and the folder.
 */
#include "support/sshd_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/spawn.hpp"
#include "support/test_platform.hpp"

namespace kelti::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The constructor appends the process id and a counter, as in "kelti_t812_0".
// remove_stale_accounts() parses that shape, so the two must change together.
constexpr const char* kAccountPrefix = "kelti_t";

// Runs a program to its end. `input` goes to its standard input; its standard output is
// kept in `output` when given. Returns the exit status, or -1 when it did not exit.
int run_program(const std::vector<std::string>& argv, const std::string& input = {},
                std::string* output = nullptr) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  // The account tools chatter on standard error (a missing mail spool, for one); their exit
  // status says what matters.
  pid_t pid = -1;
  try {
    // The child gets the read end of one pipe and the write end of the other; the parent keeps the
    // opposite ends.
    pid = spawn_child(argv[0], {argv.begin() + 1, argv.end()},
                      {ChildStream::of(in[0]), ChildStream::of(out[1]), ChildStream::null(), {}});
  } catch (...) {
    for (int end : {in[0], in[1], out[0], out[1]})
      close(end);
    throw;
  }
  // The parent must drop its copies of the child's ends. With out[1] still open here, the read
  // loop below would never see the end of the output.
  close(in[0]);
  close(out[1]);
  // Inputs are a line or two; they fit in the pipe, so writing first cannot block.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    // The program reports its own failure through the exit status.
  }
  // Closing the pipe is what tells a program such as chpasswd that its input is complete.
  close(in[1]);
  std::string collected;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(out[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    collected.append(chunk, static_cast<size_t>(got));
  }
  close(out[0]);
  if (output != nullptr)
    *output = collected;
  int status = 0;
  // Reaps the child even when the caller ignores the result; a signal that interrupts the wait
  // only repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// useradd, userdel and chpasswd lock the account files; tests in parallel processes (and
// other suites) meet on that lock, so a refusal is retried for a while.
bool run_with_retries(const std::vector<std::string>& argv, const std::string& input = {}) {
  // The pauses add up to about 10 s. A nonzero status of whatever cause is retried, so a lasting
  // error also takes that long to be reported.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (run_program(argv, input) == 0)
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string random_hex(std::size_t length) {
  std::random_device device;
  std::string text;
  const char* digits = "0123456789abcdef";
  // Hex digits cannot include a line feed, which would end the "user:password" line that chpasswd
  // reads.
  while (text.size() < length)
    text += digits[device() % 16];
  return text;
}

bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process exists. An error other than ESRCH
  // means it is still there.
  if (kill(pid, 0) != 0)
    return errno == ESRCH;
  // A zombie has already closed its sockets.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself hold spaces or ")", hence the search
  // from the right. In "812 (sshd) Z 1" the parenthesis is at index 9 and the state at 11. An
  // unreadable or empty line counts as gone, since the process can vanish after the kill() test.
  auto close_paren = line.rfind(')');
  return close_paren == std::string::npos || line.size() < close_paren + 3 ||
         line[close_paren + 2] == 'Z';
}

// Every process below `root`, from the parent links in /proc.
std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end while the directory is being listed; it is then skipped.
    if (!std::getline(stat, line))
      continue;
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state;
    pid_t parent;
    if (rest >> state >> parent)
      children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> found;
  // Walks the tree with a stack. If 10 started 11 and 11 started 12, root 10 yields 11 and 12; the
  // root itself is not in the result.
  std::vector<pid_t> queue{root};
  while (!queue.empty()) {
    pid_t parent = queue.back();
    queue.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      queue.push_back(it->second);
    }
  }
  return found;
}

// Accounts left behind by test processes that died before cleaning up.
void remove_stale_accounts() {
  std::ifstream passwd("/etc/passwd");
  std::string line;
  // Names are collected first and removed after the loop, because userdel rewrites the file being
  // read here.
  std::vector<std::string> stale;
  while (std::getline(passwd, line)) {
    auto name = line.substr(0, line.find(':'));
    if (name.rfind(kAccountPrefix, 0) != 0)
      continue;
    auto digits = name.substr(std::string(kAccountPrefix).size());
    // "kelti_t812_0" leaves "812_0" after the prefix and "812" after this cut. Names without a
    // plain number there are left alone.
    digits = digits.substr(0, digits.find('_'));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    pid_t owner = std::stoi(digits);
    // Only ESRCH proves the owner is gone. If its id has been taken by another process, the
    // account stays until a later run.
    if (kill(owner, 0) != 0 && errno == ESRCH)
      stale.push_back(name);
  }
  for (const auto& name : stale)
    run_program({"/usr/sbin/userdel", "-r", "-f", name});
}

bool port_is_free(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

// A file that does not exist reads as an empty string; start() relies on this before the first log
// is written.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

SshdServer::SshdServer() {
  if (geteuid() != 0) {
    throw std::runtime_error("the test sshd needs root: it creates an account and runs sshd");
  }
  remove_stale_accounts();
  static std::atomic<int> instances{0};
  // The process id separates parallel test processes, and the counter separates instances within
  // one process.
  user_ = kAccountPrefix + std::to_string(getpid()) + "_" + std::to_string(instances++);
  password_ = random_hex(24);

  folder_ = make_temporary_folder("kelti-sshd-").string();
  // sshd will not start without its privilege separation directory, which is normally made by the
  // system's service setup.
  fs::create_directories("/run/sshd");
  fs::permissions("/run/sshd", fs::perms(0755));

  if (!run_with_retries({"/usr/sbin/useradd", "-m", "-s", "/bin/bash", user_})) {
    // A destructor does not run for an object whose constructor throws, so this branch cleans up
    // by hand.
    fs::remove_all(folder_);
    throw std::runtime_error("useradd failed for " + user_);
  }
  home_ = "/home/" + user_;
  // Without a password the account is locked and sshd refuses it.
  if (!run_with_retries({"/usr/sbin/chpasswd"}, user_ + ":" + password_ + "\n")) {
    run_with_retries({"/usr/sbin/userdel", "-r", "-f", user_});
    fs::remove_all(folder_);
    throw std::runtime_error("chpasswd failed for " + user_);
  }
  replace_host_key();

  std::mt19937 random(std::random_device{}());
  // start() sets pid_ only on success, so a negative value means "try again". Ports range from
  // 20000 to 59999, and a busy one uses up an attempt.
  for (int attempt = 0; attempt < 20 && pid_ < 0; ++attempt) {
    port_ = static_cast<std::uint16_t>(20000 + random() % 40000);
    if (!port_is_free(port_))
      continue;
    try {
      start();
    } catch (const std::exception&) {
      // Someone took the port between the check and sshd's bind: try another one.
    }
  }
  if (pid_ < 0) {
    run_with_retries({"/usr/sbin/userdel", "-r", "-f", user_});
    fs::remove_all(folder_);
    throw std::runtime_error("sshd did not start; its log:\n" + log());
  }
}

SshdServer::~SshdServer() {
  // Sessions run under the account, so they must be gone before userdel removes it.
  stop();
  run_with_retries({"/usr/sbin/userdel", "-r", "-f", user_});
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void SshdServer::replace_host_key() {
  // Each key gets a new file name, host_key_1, then host_key_2, because ssh-keygen asks before it
  // overwrites a file. host_key_ changes only after success, so a failure leaves the former key in
  // use.
  auto key = folder_ / ("host_key_" + std::to_string(++host_key_generation_));
  if (run_program({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f",
                   key.string()}) != 0) {
    throw std::runtime_error("ssh-keygen failed");
  }
  host_key_ = key;
}

void SshdServer::write_config() const {
  std::ofstream config(folder_ / "sshd_config");
  config << "HostKey " << host_key_.string() << "\n"
         << "PidFile " << (folder_ / "sshd.pid").string() << "\n"
         << "PasswordAuthentication yes\n"
         << "KbdInteractiveAuthentication no\n"
         << "PubkeyAuthentication no\n"
         << "AuthorizedKeysFile none\n"
         << "UsePAM no\n"
         << "PermitRootLogin no\n"
         << "AllowUsers " << user_
         << "\n"
         // DEBUG1 logs each authentication request, which tests read back.
         << "LogLevel DEBUG1\n"
         << "MaxStartups 100\n"
         << "MaxSessions 64\n";
}

void SshdServer::start() {
  if (pid_ > 0)
    return;
  // Written at each start, which is how a key made by replace_host_key() takes effect.
  write_config();
  auto log_path = folder_ / "sshd.log";
  // The log is appended to across restarts on the same port. Searching from its former end keeps
  // an earlier "Server listening" line from passing for this start.
  auto logged_before = read_file(log_path).size();

  // -D keeps sshd in the foreground, so the spawned pid stays the server's own; -e sends its log
  // to standard error, which goes to the log file.
  const std::vector<std::string> arguments{"-D", "-e",
                                           "-f", (folder_ / "sshd_config").string(),
                                           "-p", std::to_string(port_),
                                           "-o", "ListenAddress=127.0.0.1"};
  const pid_t pid =
      spawn_child("/usr/sbin/sshd", arguments,
                  {ChildStream::null(), ChildStream::null(), ChildStream::append_to(log_path), {}});

  const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_);
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(log_path).find(listening, logged_before) != std::string::npos) {
      pid_ = pid;
      return;
    }
    int status = 0;
    // A match means sshd has ended and has been reaped here, so no kill is needed.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      throw std::runtime_error("sshd exited at start; its log:\n" + log());
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  throw std::runtime_error("sshd did not listen within 15 s; its log:\n" + log());
}

void SshdServer::stop() {
  if (pid_ <= 0)
    return;
  // Frozen first, so that it forks no session between the listing and the kill.
  kill(pid_, SIGSTOP);
  // The list must be taken while sshd still exists: once it dies, its children get another parent
  // and can no longer be traced to it.
  auto sessions = descendants(pid_);
  kill(pid_, SIGKILL);
  for (pid_t session : sessions)
    kill(session, SIGKILL);
  // Only sshd is a child of this process and can be waited for; the sessions are polled through
  // /proc below.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // Tests that break connections expect them broken when this returns.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (pid_t session : sessions) {
    // The 10 s are shared by all sessions, and running out of them is not reported.
    while (!process_gone(session) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
}

std::string SshdServer::fingerprint() const {
  std::string output;
  run_program({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", host_key_.string() + ".pub"}, {},
              &output);
  // "256 SHA256:... comment (ED25519)"
  std::istringstream fields(output);
  std::string bits;
  std::string fingerprint;
  fields >> bits >> fingerprint;
  return fingerprint;
}

std::string SshdServer::public_key() const {
  std::istringstream fields(read_file(host_key_.string() + ".pub"));
  std::string type;
  std::string key;
  fields >> type >> key;
  return type + " " + key;
}

std::string SshdServer::log() const {
  return read_file(folder_ / "sshd.log");
}

bool SshdServer::running() const {
  // Tells what start() and stop() last recorded; an sshd that dies by itself still counts as
  // running.
  return pid_ > 0;
}

}  // namespace kelti::testing
