#include "commands/command_table.hpp"

#include <memory>

#include "commands/connection_check.hpp"
#include "commands/diagnostics_commands.hpp"
#include "commands/ssh_connection.hpp"
#include "commands/test_long_run.hpp"
#include "commands/wifi_scan.hpp"

namespace kelti {

using bridge::ArgumentType;
using bridge::Lane;
using bridge::Presence;

bridge::CommandTable make_command_table(const CommandLimits& limits) {
  // The table's SSH session: its handlers share it and keep it alive, so each table (the
  // program's, or a test's) has a session of its own; and so with what the support file
  // tells beyond the log.
  auto store = std::make_shared<ssh::SessionStore>();
  auto record = std::make_shared<SupportRecord>();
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
             with_store([record, timeout = limits.session_timeout](ssh::SessionStore& held,
                                                                   const bridge::Arguments& args) {
               record->remember_address(args.string("ip"), args.port("port"));
               auto answer = ssh_connect(held, args, timeout);
               note_connect(args, answer);
               return answer;
             })});
  table.add({"disconnect_ssh", {}, Lane::Serial, with_store(disconnect_ssh), [store] {
               return [handler = disconnect_ssh_at_call(store)](const bridge::Arguments& args) {
                 auto answer = handler(args);
                 note_disconnect(answer);
                 return answer;
               };
             }});
  table.add({"socket_send_message",
             {{"ip", ArgumentType::String},
              {"port", ArgumentType::Port},
              {"message", ArgumentType::String}},
             Lane::Serial,
             [exchange = limits.exchange](const bridge::Arguments& args) {
               auto answer = socket_send_message(args, exchange);
               note_exchange(args, answer);
               return answer;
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
  table.add({"get_wifi_networks", {}, Lane::Pool, [record](const bridge::Arguments& args) {
               auto answer = get_wifi_networks(args);
               note_scan(answer);
               if (answer.ok())
                 record->remember_scan(answer.value());
               return answer;
             }});
  table.add({"test_long_run", {}, Lane::Pool, test_long_run});
  table.add({"check_connection",
             {{"rover_ip", ArgumentType::String},
              {"rover_port", ArgumentType::Port},
              {"router_ip", ArgumentType::String},
              {"router_port", ArgumentType::Port},
              {"router_request", ArgumentType::String},
              {"relay_command", ArgumentType::String},
              {"on_this_computer", ArgumentType::Boolean, Presence::Optional}},
             Lane::Pool,
             with_store([record](ssh::SessionStore& held, const bridge::Arguments& args) {
               auto answer = check_connection(held, args, CheckLimits{});
               note_check(answer);
               if (answer.ok())
                 record->remember_check(args, answer.value());
               return answer;
             })});
  table.add({"read_diagnostic_log",
             {{"after", ArgumentType::Count, Presence::Optional}},
             Lane::Pool,
             read_diagnostic_log});
  table.add({"compose_support_file", {}, Lane::Pool, [record](const bridge::Arguments&) {
               return bridge::Outcome::success(bridge::Json(record->compose()));
             }});
  return table;
}

}  // namespace kelti
