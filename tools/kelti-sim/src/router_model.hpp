// The network router behind a control port: the rover's (reached through the relay in the
// rover's shell) and the base station's (reached on the loopback control port). Both speak
// the same JSON requests; each instance keeps its own state.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "known_networks.hpp"

namespace kelti::sim {

// never_closes: replies, then keeps the connection open; answers_garbage: replies with text
// that is not JSON; closes_at_once: closes every connection without a reply.
enum class RouterFault { none, never_closes, answers_garbage, closes_at_once };

// Sent instead of a reply by a router that answers garbage: not JSON, and free of the words
// that the console's acceptance test looks for.
inline constexpr std::string_view kGarbageReply = "\x1b[0m<<< 0x7e 0x00 ?? ERR#%%garbled%% >>>";

struct RouterSettings {
  std::string name;  // for the log: "rover router" or "base router"
  KnownNetworks uplink_networks;
  int channel = 6;
  bool lte_in_use = false;
  RouterFault fault = RouterFault::none;
};

// Whether `text` holds one complete JSON request (surrounding blanks and line feeds allowed).
bool is_complete_request(std::string_view text);

class RouterModel {
 public:
  explicit RouterModel(RouterSettings settings);

  // The reply to one complete request, with its effect on the router's state.
  std::string answer(std::string_view request_text);

  const std::string& name() const { return settings_.name; }
  RouterFault fault() const { return settings_.fault; }

  int channel() const;
  bool lte_in_use() const;
  bool uplink_up() const;

 private:
  RouterSettings settings_;
  mutable std::mutex mutex_;
  bool uplink_up_ = false;
};

}  // namespace kelti::sim
