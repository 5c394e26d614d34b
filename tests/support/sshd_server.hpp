// A real OpenSSH sshd on 127.0.0.1 with a throwaway account, for tests that need an SSH
// peer. Needs root (the account is created with useradd) and the openssh-server package.
//
// Each instance owns its own account, host key, configuration and port; tests running in
// parallel processes do not meet. The account, the folder and every process the server
// started are removed when the instance goes away.
//
// In the Windows build (tests under Wine) the same class drives a server that
// kelti-test-sshd makes on this machine for each connection to its control port, given in
// the environment variable KELTI_TEST_SSHD_CONTROL: sshd itself stays a Linux program.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kelti::testing {

class SshdServer {
 public:
  // Creates the account and a host key, then starts sshd and waits until it listens.
  // Throws std::runtime_error when any of that fails.
  SshdServer();
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  const std::string& host() const { return host_; }  // "127.0.0.1"
  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The account's home folder on the server's machine (the account can write there).
  const std::string& home() const { return home_; }
  // A file in that folder, as the server's shell names it.
  std::string path_in_home(const std::string& name) const { return home_ + "/" + name; }

  // The host key's fingerprint as OpenSSH prints it ("SHA256:..."), from ssh-keygen.
  std::string fingerprint() const;
  // The public host key as it appears in a known_hosts line: "<type> <base64>".
  std::string public_key() const;

  // Kills sshd and every session it serves, so live connections break.
  void stop();
  // Starts sshd again on the same port (with the current host key).
  void start();
  // Makes a new host key; the server presents it from the next start() on.
  void replace_host_key();
  bool running() const;

  // Everything sshd has logged so far (LogLevel DEBUG1).
  std::string log() const;
  // Whether `text` shows up in the log (at least `times` times) within `limit`; sshd
  // writes what happened a little after the fact.
  bool wait_for_log(const std::string& text, int times = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::string host_ = "127.0.0.1";
  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;
  std::string home_;
#ifdef _WIN32
  struct Control;
  std::unique_ptr<Control> control_;
  std::string request(const std::string& line) const;
  bool running_ = false;
  std::string fingerprint_;
  std::string public_key_;
#else
  void write_config() const;

  std::filesystem::path folder_;
  std::filesystem::path host_key_;
  int host_key_generation_ = 0;
  pid_t pid_ = -1;
#endif
};

}  // namespace kelti::testing
