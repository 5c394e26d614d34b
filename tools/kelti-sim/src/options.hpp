// kelti-sim's command line.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "demo_endpoints.hpp"
#include "rover_model.hpp"

namespace kelti::sim {

enum class RouterFaultTarget { both, base, rover };

// How the rover's SSH port misbehaves: refuses connections (bound, not listening), never
// answers them (connection requests dropped), accepts them and says nothing, or answers as
// something that is not SSH.
enum class SshFault { none, refuses, never_answers, silent, not_ssh };

struct Faults {
  int command_delay_ms = 0;
  int silent_command_seconds = 0;
  std::string silent_command_match;  // empty: every command
  int drop_after_commands = 0;       // 0: never
  bool refuse_password = false;
  SshFault ssh_fault = SshFault::none;
  // Present a host key made for this start only, in place of the kept one: a console that
  // trusted the kept key finds it changed.
  bool new_host_key = false;
  RouterFault router_fault = RouterFault::none;
  RouterFaultTarget router_fault_target = RouterFaultTarget::both;
};

struct Options {
  int ssh_port = kDemoSshPort;
  int router_port = kDemoRouterPort;
  std::string password;
  std::string host_key_directory;
  RoverSettings rover;
  int rover_channel = 6;
  Faults faults;
};

struct ShowHelp {};

// The options, the request for help, or a message saying what is wrong.
using ParseResult = std::variant<Options, ShowHelp, std::string>;

// `environment_password` is KELTI_SIM_PASSWORD, used when no --password-file is given.
ParseResult parse_options(const std::vector<std::string>& arguments,
                          const std::optional<std::string>& environment_password = std::nullopt);

std::string help_text();

}  // namespace kelti::sim
