#include "net/bounded_run.hpp"

#include <system_error>

namespace kelti::net {

bool finishes_within(asio::io_context& context, asio::ip::tcp::socket& socket,
                     std::chrono::milliseconds bound, const std::function<bool()>& finished) {
  context.restart();
  context.run_for(bound);
  const bool in_time = finished();
  if (!in_time) {
    std::error_code ignored;
    socket.close(ignored);
    context.restart();
    context.run();
  }
  context.restart();
  return in_time;
}

}  // namespace kelti::net
