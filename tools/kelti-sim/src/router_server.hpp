// The base station router's control port on 127.0.0.1: one request per connection, read
// until it parses as JSON (a direct exchange sends no end mark), one reply, then close.
#pragma once

#include <memory>

#include "router_model.hpp"

namespace kelti::sim {

class RouterServer {
 public:
  RouterServer(int port, RouterModel& router);
  ~RouterServer();
  RouterServer(const RouterServer&) = delete;
  RouterServer& operator=(const RouterServer&) = delete;

  // Listens on 127.0.0.1 and returns the port. Throws std::system_error when it cannot.
  int listen();
  // Serves connections on the calling thread for ever.
  void serve_forever();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelti::sim
