// Where the demo's console reaches the rover and the router, on 127.0.0.1. The build passes
// the values of console/.env.loopback, the console's demo build profile, so that the
// simulator's defaults and the console never disagree (cmake/demo_endpoints.cmake).
#pragma once

namespace kelti::sim {

inline constexpr int kDemoSshPort = KELTI_DEMO_SSH_PORT;
inline constexpr int kDemoRouterPort = KELTI_DEMO_ROUTER_PORT;
inline constexpr const char* kDemoRouterHost = KELTI_DEMO_ROUTER_HOST;

}  // namespace kelti::sim
