// The Windows build's SshdServer: a client of kelti-test-sshd's control port. Each control
// connection is one server with its own account; closing the connection removes it.
//
// The exchange, one line each way: on connect the server sends a JSON object with host,
// port, user, password, home, fingerprint and public_key; then "stop", "start",
// "replace_host_key" and "log" are answered with one JSON line each (the log as a string,
// the others with the fields that changed).
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cstdlib>
#include <istream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/sshd_server.hpp"

namespace kelti::testing {

using nlohmann::json;

struct SshdServer::Control {
  asio::io_context context;
  asio::ip::tcp::socket socket{context};
  asio::streambuf incoming;

  std::string read_line() {
    asio::read_until(socket, incoming, '\n');
    std::istream stream(&incoming);
    std::string line;
    std::getline(stream, line);
    return line;
  }
};

SshdServer::SshdServer() : control_(std::make_unique<Control>()) {
  const char* port = std::getenv("KELTI_TEST_SSHD_CONTROL");
  if (port == nullptr || *port == '\0') {
    throw std::runtime_error(
        "KELTI_TEST_SSHD_CONTROL is not set: start kelti-test-sshd --control-port on the "
        "Linux side first (tests/windows/run-wine-tests does)");
  }
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                   static_cast<unsigned short>(std::atoi(port)));
  control_->socket.connect(endpoint);
  auto details = json::parse(control_->read_line());
  if (details.contains("error"))
    throw std::runtime_error("kelti-test-sshd: " + details["error"].get<std::string>());
  host_ = details["host"];
  port_ = details["port"];
  user_ = details["user"];
  password_ = details["password"];
  home_ = details["home"];
  fingerprint_ = details["fingerprint"];
  public_key_ = details["public_key"];
  running_ = true;
}

SshdServer::~SshdServer() = default;

std::string SshdServer::request(const std::string& line) const {
  asio::write(control_->socket, asio::buffer(line + "\n"));
  return control_->read_line();
}

void SshdServer::stop() {
  request("stop");
  running_ = false;
}

void SshdServer::start() {
  request("start");
  running_ = true;
}

void SshdServer::replace_host_key() {
  auto changed = json::parse(request("replace_host_key"));
  fingerprint_ = changed["fingerprint"];
  public_key_ = changed["public_key"];
}

bool SshdServer::running() const {
  return running_;
}

std::string SshdServer::fingerprint() const {
  return fingerprint_;
}

std::string SshdServer::public_key() const {
  return public_key_;
}

std::string SshdServer::log() const {
  return json::parse(request("log")).get<std::string>();
}

}  // namespace kelti::testing
