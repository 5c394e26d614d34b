// The rover's SSH server: password login for firefly, one exec request per session channel,
// the command's standard output from the rover model, then exit status 0, EOF and close.
#pragma once

#include <libssh/server.h>
#include <netinet/in.h>

#include <atomic>
#include <string>
#include <vector>

#include "demo_endpoints.hpp"
#include "options.hpp"
#include "rover_model.hpp"

namespace kelti::sim {

struct SshServerSettings {
  int port = kDemoSshPort;
  std::string password;
  std::string host_key_path;
  Faults faults;
};

class SshServer {
 public:
  SshServer(SshServerSettings settings, RoverModel& rover);
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // Loads the host key, listens on 127.0.0.1 and returns the port (useful when 0 was asked
  // for). Throws std::runtime_error when it cannot.
  int listen();
  // Accepts connections for ever, each served on a thread of its own.
  void accept_forever();

 private:
  void serve(int socket, int number);
  // Connects to the listener until its queue holds no more.
  void fill_queue(const sockaddr_in& address);

  SshServerSettings settings_;
  RoverModel& rover_;
  int listener_ = -1;
  std::vector<int> fillers_;  // the connections that fill the queue (--ssh-fault no-answer)
  ssh_bind bind_ = nullptr;
  std::atomic<int> connections_{0};
};

}  // namespace kelti::sim
