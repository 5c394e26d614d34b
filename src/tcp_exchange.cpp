#include "tcp_exchange.hpp"

namespace kelti {

bridge::Outcome socket_send_message(const bridge::Arguments&) { return bridge::Outcome::rejection("socket_send_message is not available yet"); }

}  // namespace kelti
