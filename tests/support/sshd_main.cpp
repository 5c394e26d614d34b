// kelti-test-sshd: the test sshd for scripts (benchmarks, manual runs) and for the Windows
// tests under Wine. Needs root.
//
// Without arguments: prints one JSON line with host, port, user, password, fingerprint and
// home, then serves until standard input ends. Lines on standard input: "stop" kills sshd
// and its sessions, "start" starts it again; each is answered with the line "done".
//
// With --control-port N (0: any free port): prints {"control_port": N} and makes a server
// of its own for every connection to 127.0.0.1:N, driven over that connection (see
// sshd_server_remote.cpp) and removed when it closes. Serves until standard input ends.
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/sshd_server.hpp"

namespace {

using asio::ip::tcp;
using kelti::testing::SshdServer;
using nlohmann::json;

json details_of(const SshdServer& server) {
  return json{{"host", server.host()},
              {"port", server.port()},
              {"user", server.user()},
              {"password", server.password()},
              {"fingerprint", server.fingerprint()},
              {"public_key", server.public_key()},
              {"home", server.home()}};
}

int serve_standard_input() {
  SshdServer server;
  std::cout << details_of(server).dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "stop")
      server.stop();
    if (line == "start")
      server.start();
    std::cout << "done" << std::endl;
  }
  return 0;
}

// One control connection: one server, for as long as the connection lasts.
void serve_connection(tcp::socket& socket) {
  auto send = [&socket](const json& value) {
    asio::write(socket, asio::buffer(value.dump() + "\n"));
  };
  std::unique_ptr<SshdServer> server;
  try {
    server = std::make_unique<SshdServer>();
  } catch (const std::exception& error) {
    send(json{{"error", error.what()}});
    return;
  }
  send(details_of(*server));
  asio::streambuf incoming;
  std::error_code error;
  while (asio::read_until(socket, incoming, '\n', error) > 0 && !error) {
    std::istream stream(&incoming);
    std::string line;
    std::getline(stream, line);
    if (line == "stop") {
      server->stop();
      send(json::object());
    } else if (line == "start") {
      server->start();
      send(json::object());
    } else if (line == "replace_host_key") {
      server->replace_host_key();
      send(json{{"fingerprint", server->fingerprint()}, {"public_key", server->public_key()}});
    } else if (line == "log") {
      send(json(server->log()));
    } else {
      send(json{{"error", "unknown request " + line}});
    }
  }
}

int serve_control_port(unsigned short port) {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  std::cout << json{{"control_port", acceptor.local_endpoint().port()}}.dump() << std::endl;

  std::mutex lock;
  std::list<tcp::socket> connections;
  std::list<std::thread> workers;
  std::thread acceptor_thread([&] {
    for (;;) {
      tcp::socket socket(context);
      std::error_code error;
      acceptor.accept(socket, error);
      if (error)
        return;  // closed at the end of standard input
      std::lock_guard hold(lock);
      auto& connection = connections.emplace_back(std::move(socket));
      workers.emplace_back([&connection] {
        try {
          serve_connection(connection);
        } catch (const std::exception& failure) {
          std::cerr << "kelti-test-sshd: " << failure.what() << "\n";
        }
      });
    }
  });

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::error_code ignored;
  // A blocked accept wakes on shutdown, not on close.
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);
  acceptor_thread.join();
  acceptor.close(ignored);
  {
    // Ends the servers still in use: each worker sees its connection end and cleans up.
    std::lock_guard hold(lock);
    for (auto& connection : connections)
      connection.shutdown(tcp::socket::shutdown_both, ignored);
  }
  for (auto& worker : workers)
    worker.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--control-port")
      return serve_control_port(static_cast<unsigned short>(std::stoi(argv[2])));
    return serve_standard_input();
  } catch (const std::exception& error) {
    std::cerr << "kelti-test-sshd: " << error.what() << "\n";
    return 1;
  }
}
