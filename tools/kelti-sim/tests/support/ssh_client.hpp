// A blocking libssh2 client, used as the console's SSH client uses it: password login, an
// idle channel opened at connect, then one channel per command read to end of file.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kelti::sim::testing {

struct CommandResult {
  std::string output;  // standard output, as far as it came
  std::string errors;  // standard error
  int exit_status = -1;
  std::string failure;  // empty when the command ran to its end
};

class SshClient {
 public:
  // Connects to 127.0.0.1:port and logs in; `failure()` says why when it did not.
  SshClient(int port, const std::string& user, const std::string& password,
            std::chrono::milliseconds time_limit = std::chrono::seconds(30));
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  const std::string& failure() const { return failure_; }
  bool connected() const { return failure_.empty(); }
  // SHA256:<base64 without padding> of the server's host key.
  std::string host_key_fingerprint() const;

  bool open_idle_channel();
  // Closes the idle channel and waits for the server's close; empty, or what went wrong.
  std::string close_idle_channel();
  CommandResult run(const std::string& command);

 private:
  std::string last_error() const;

  int socket_ = -1;
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::string failure_;
};

// One request on the router's control port: sends the pieces of `request` as they are (no end
// mark), a moment apart, then reads until the router closes or `limit` passes.
struct Exchange {
  std::string reply;
  bool closed_by_router = false;
};
Exchange exchange(int port, const std::vector<std::string>& pieces,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
inline Exchange exchange(int port, const std::string& request,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return exchange(port, std::vector<std::string>{request}, limit);
}

}  // namespace kelti::sim::testing
