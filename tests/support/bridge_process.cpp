#include "support/bridge_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kelti::testing {

BridgeProcess::BridgeProcess(const std::map<std::string, std::string>& environment) {
  int in[2];
  int out[2];
  // Close-on-exec: no other child started meanwhile may hold these ends open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    // A clean start, as a script gives it: what the test runner itself inherited stays
    // here, so that the driver's own descriptors are all a child of it could leak.
    close_range(3, ~0U, 0);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execl(KELTI_BRIDGE_PATH, "kelti-bridge", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

BridgeProcess::~BridgeProcess() {
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void BridgeProcess::send_line(const std::string& line) {
  std::string text = line + "\n";
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(to_child_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write to kelti-bridge");
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void BridgeProcess::call(int id, const std::string& command, const nlohmann::json& args) {
  send_line(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
}

std::optional<std::string> BridgeProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd descriptor{from_child_, POLLIN, 0};
    int ready = poll(&descriptor, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t got = read(from_child_, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

nlohmann::json BridgeProcess::answer(int id, std::chrono::milliseconds timeout) {
  for (auto it = early_answers_.begin(); it != early_answers_.end(); ++it) {
    if ((*it)["id"] == id) {
      auto found = *it;
      early_answers_.erase(it);
      return found;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) throw std::runtime_error("no answer from kelti-bridge for id " + std::to_string(id));
    auto json = nlohmann::json::parse(*line, nullptr, false);
    if (json.is_object() && json.contains("id") && (json.contains("ok") || json.contains("err"))) {
      if (json["id"] == id) return json;
      early_answers_.push_back(json);
    } else {
      other_lines.push_back(*line);
    }
  }
}

void BridgeProcess::close_input() {
  if (to_child_ >= 0) close(to_child_);
  to_child_ = -1;
}

int BridgeProcess::finish() {
  close_input();
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

nlohmann::json call_once(const std::string& command, const nlohmann::json& args,
                         const std::map<std::string, std::string>& environment) {
  BridgeProcess bridge(environment);
  bridge.call(1, command, args);
  return bridge.answer(1);
}

}  // namespace kelti::testing
