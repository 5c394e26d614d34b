#include "router_server.hpp"

#include <array>
#include <asio.hpp>
#include <chrono>
#include <string>

#include "log.hpp"

namespace kelti::sim {
namespace {

using asio::ip::tcp;

// A request that is still not JSON after this much text or this long is given up on.
constexpr std::size_t kLongestRequest = std::size_t{64} * 1024;
constexpr auto kRequestTimeLimit = std::chrono::seconds(30);

class RouterConnection : public std::enable_shared_from_this<RouterConnection> {
 public:
  RouterConnection(tcp::socket socket, RouterModel& router, int number)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        router_(router),
        number_(number) {}

  void start() {
    log(router_.name(), " #", number_, ": connected");
    if (router_.fault() == RouterFault::closes_at_once) {
      log(router_.name(), " #", number_, ": closing at once, without a reply");
      close();
      return;
    }
    timer_.expires_after(kRequestTimeLimit);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || self->answered_)
        return;
      log(self->router_.name(), " #", self->number_, ": no complete request in time, closing");
      self->close();
    });
    read_request();
  }

 private:
  void read_request() {
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](const asio::error_code& error, std::size_t got) {
          self->on_request_data(error, got);
        });
  }

  void on_request_data(const asio::error_code& error, std::size_t got) {
    if (error) {
      if (!request_.empty()) {
        log(router_.name(), " #", number_,
            ": the client left before its request was complete: ", printable(masked(request_), 80));
      }
      close();
      return;
    }
    request_.append(chunk_.data(), got);
    if (is_complete_request(request_)) {
      answered_ = true;
      timer_.cancel();
      reply(answer());
    } else if (request_.size() > kLongestRequest) {
      answered_ = true;
      timer_.cancel();
      reply(router_.answer(request_));
    } else {
      read_request();
    }
  }

  std::string answer() {
    if (router_.fault() == RouterFault::answers_garbage) {
      log(router_.name(), " #", number_, ": answering garbage to ",
          printable(masked(request_), 80));
      return std::string(kGarbageReply);
    }
    return router_.answer(request_);
  }

  void reply(std::string text) {
    reply_ = std::move(text);
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        if (error || self->router_.fault() != RouterFault::never_closes) {
                          self->close();
                          return;
                        }
                        log(self->router_.name(), " #", self->number_,
                            ": replied, keeping the connection open");
                        self->drain_until_peer_closes();
                      });
  }

  // A router that never closes still lets go once the client hangs up.
  void drain_until_peer_closes() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](
                                                      const asio::error_code& error, std::size_t) {
      if (error) {
        log(self->router_.name(), " #", self->number_, ": the client hung up");
        self->close();
        return;
      }
      self->drain_until_peer_closes();
    });
  }

  void close() {
    asio::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  RouterModel& router_;
  int number_;
  std::array<char, 4096> chunk_{};
  std::string request_;
  std::string reply_;
  bool answered_ = false;
};

}  // namespace

struct RouterServer::State {
  State(int port, RouterModel& router) : port(port), router(router), acceptor(context) {}

  void accept() {
    acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
      if (!error) {
        std::make_shared<RouterConnection>(std::move(socket), router, ++connections)->start();
      } else {
        log(router.name(), ": accept failed: ", error.message());
      }
      accept();
    });
  }

  int port;
  RouterModel& router;
  asio::io_context context;
  tcp::acceptor acceptor;
  int connections = 0;
};

RouterServer::RouterServer(int port, RouterModel& router)
    : state_(std::make_unique<State>(port, router)) {}

RouterServer::~RouterServer() = default;

int RouterServer::listen() {
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                         static_cast<unsigned short>(state_->port));
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  return state_->acceptor.local_endpoint().port();
}

void RouterServer::serve_forever() {
  state_->accept();
  state_->context.run();
}

}  // namespace kelti::sim
