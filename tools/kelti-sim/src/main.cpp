// kelti-sim: the rover and the base station on loopback, for the demo build of the console
// and for tests. Run with --help for the command line.
#include <libssh/libssh.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "host_key.hpp"
#include "log.hpp"
#include "options.hpp"
#include "router_model.hpp"
#include "router_server.hpp"
#include "rover_model.hpp"
#include "ssh_server.hpp"

using namespace kelti::sim;

namespace {

RouterFault fault_for(const Faults& faults, RouterFaultTarget which) {
  if (faults.router_fault_target != RouterFaultTarget::both &&
      faults.router_fault_target != which) {
    return RouterFault::none;
  }
  return faults.router_fault;
}

void describe(const Options& options, const std::string& fingerprint) {
  const auto& rover = options.rover;
  log("thing name ", rover.thing_name, ", serial number ",
      rover.serial_number.value_or(rover.thing_name));
  for (const auto& network : rover.known_networks)
    log("known network ", network.name);
  log("relay target ", rover.relay_host, ":", rover.relay_port, ", rover channel ",
      options.rover_channel);
  log("host key ", fingerprint);
  const auto& faults = options.faults;
  if (faults.command_delay_ms > 0)
    log("fault: every command waits ", faults.command_delay_ms, " ms");
  if (faults.silent_command_seconds > 0) {
    log("fault: silent for ", faults.silent_command_seconds, " s: ",
        faults.silent_command_match.empty()
            ? "every command"
            : "commands containing '" + faults.silent_command_match + "'");
  }
  if (faults.drop_after_commands > 0) {
    log("fault: connections drop after ", faults.drop_after_commands, " command(s)");
  }
  if (faults.refuse_password)
    log("fault: every password is refused");
  if (faults.router_fault != RouterFault::none) {
    const char* which = faults.router_fault_target == RouterFaultTarget::both ? "both routers"
                        : faults.router_fault_target == RouterFaultTarget::base
                            ? "the base router"
                            : "the rover router";
    log("fault: ", which,
        faults.router_fault == RouterFault::never_closes      ? " never close"
        : faults.router_fault == RouterFault::answers_garbage ? " answer garbage"
                                                              : " close at once");
  }
  switch (faults.ssh_fault) {
    case SshFault::none:
      break;
    case SshFault::refuses:
      log("fault: the SSH port refuses connections");
      break;
    case SshFault::never_answers:
      log("fault: the SSH port never answers");
      break;
    case SshFault::silent:
      log("fault: the SSH port accepts connections and says nothing");
      break;
    case SshFault::not_ssh:
      log("fault: the SSH port answers as a web server");
      break;
  }
  if (faults.new_host_key)
    log("fault: a host key made for this start only");
}

}  // namespace

int main(int argc, char** argv) {
  // Everything inside: what escapes main would end the program without a word.
  try {
    const char* environment_password = std::getenv("KELTI_SIM_PASSWORD");
    auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc),
                                environment_password == nullptr
                                    ? std::nullopt
                                    : std::optional<std::string>(environment_password));
    if (std::holds_alternative<ShowHelp>(parsed)) {
      std::cout << help_text();
      return 0;
    }
    if (auto* problem = std::get_if<std::string>(&parsed)) {
      std::cerr << "kelti-sim: " << *problem << "\n";
      return 2;
    }
    const Options& options = std::get<Options>(parsed);
    std::signal(SIGPIPE, SIG_IGN);

    ssh_init();
    HostKey host_key = options.faults.new_host_key
                           ? create_throwaway_host_key(options.host_key_directory)
                           : load_or_create_host_key(options.host_key_directory);
    describe(options, host_key.fingerprint);

    RouterModel rover_router({"rover router", options.rover.known_networks, options.rover_channel,
                              false, fault_for(options.faults, RouterFaultTarget::rover)});
    RouterModel base_router({"base router", options.rover.known_networks, 1, false,
                             fault_for(options.faults, RouterFaultTarget::base)});
    RoverModel rover(options.rover, rover_router);

    SshServer ssh({options.ssh_port, options.password, host_key.path, options.faults}, rover);
    RouterServer router(options.router_port, base_router);
    int ssh_port = ssh.listen();
    int router_port = router.listen();
    log("rover SSH on 127.0.0.1:", ssh_port, ", base router on 127.0.0.1:", router_port);
    std::printf("ready ssh=127.0.0.1:%d router=127.0.0.1:%d\n", ssh_port, router_port);
    std::fflush(stdout);

    std::thread router_thread([&router] { router.serve_forever(); });
    router_thread.detach();
    ssh.accept_forever();
  } catch (const std::exception& error) {
    log("stopped: ", error.what());
    return 1;
  }
  return 0;
}
