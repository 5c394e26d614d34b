// kelti-test-sshd: the test sshd for scripts (benchmarks, manual runs). Needs root.
//
// Prints one JSON line with host, port, user, password, fingerprint and home, then serves
// until standard input ends. Lines on standard input: "stop" kills sshd and its sessions,
// "start" starts it again; each is answered with the line "done".
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/sshd_server.hpp"

int main() {
  try {
    kelti::testing::SshdServer server;
    nlohmann::json details{{"host", server.host()},
                           {"port", server.port()},
                           {"user", server.user()},
                           {"password", server.password()},
                           {"fingerprint", server.fingerprint()},
                           {"home", server.home().string()}};
    std::cout << details.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "stop")
        server.stop();
      if (line == "start")
        server.start();
      std::cout << "done" << std::endl;
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "kelti-test-sshd: " << error.what() << "\n";
    return 1;
  }
}
