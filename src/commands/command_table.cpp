#include "commands/command_table.hpp"

#include <memory>

#include "commands/ssh_connection.hpp"
#include "commands/test_long_run.hpp"
#include "commands/wifi_scan.hpp"

namespace kelti {

using bridge::ArgumentType;
using bridge::Lane;
using bridge::Presence;

bridge::CommandTable make_command_table(const CommandLimits& limits) {
  // The table's SSH session: its handlers share it and keep it alive, so each table (the
  // program's, or a test's) has a session of its own.
  auto store = std::make_shared<ssh::SessionStore>();
  auto with_store = [store](auto handler) {
    return [store, handler](const bridge::Arguments& args) { return handler(*store, args); };
  };
  bridge::CommandTable table;
  table.add({"ssh_connect",
             {{"ip", ArgumentType::String},
              {"port", ArgumentType::Port},
              {"username", ArgumentType::String},
              {"password", ArgumentType::String},
              {"trust_host_key", ArgumentType::String, Presence::Optional}},
             Lane::Serial,
             with_store([timeout = limits.session_timeout](ssh::SessionStore& held,
                                                           const bridge::Arguments& args) {
               return ssh_connect(held, args, timeout);
             })});
  table.add({"disconnect_ssh", {}, Lane::Serial, with_store(disconnect_ssh)});
  table.add({"socket_send_message",
             {{"ip", ArgumentType::String},
              {"port", ArgumentType::Port},
              {"message", ArgumentType::String}},
             Lane::Serial,
             [exchange = limits.exchange](const bridge::Arguments& args) {
               return socket_send_message(args, exchange);
             }});
  table.add({"execute_ssh_command",
             {{"command", ArgumentType::String}},
             Lane::Queued,
             with_store([time_limit = limits.command_time](ssh::SessionStore& held,
                                                           const bridge::Arguments& args) {
               return execute_ssh_command(held, args, time_limit);
             }),
             [store, time_limit = limits.command_time] {
               return execute_ssh_command_at_call(store, time_limit);
             }});
  table.add({"get_wifi_networks", {}, Lane::Pool, get_wifi_networks});
  table.add({"test_long_run", {}, Lane::Pool, test_long_run});
  return table;
}

}  // namespace kelti
