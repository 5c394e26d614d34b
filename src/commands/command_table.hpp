// The six native commands: their contracts in one table, shared by the program and the
// headless driver. Each handler lives in its command's module.
#pragma once

#include "bridge/command.hpp"

namespace kelti {

// ssh_connect {ip: string, port: u16, username: string, password: string,
//              trust_host_key?: string}
//   ok: "SSH Connected" | "Already connected to SSH"
//   err, a host key not trusted yet, followed by its fingerprint ("SHA256:..."): the call
//   again with trust_host_key set to that fingerprint trusts the key and connects.
//     "Unknown host key SHA256:..."  no key is trusted for this address and port yet
//     "Changed host key SHA256:..."  other keys are: another rover, or someone in between
// disconnect_ssh {}
//   ok: "SSH session disconnected"; err: "No SSH session was established" | library error text
// execute_ssh_command {command: string}
//   ok: the command's standard output
// socket_send_message {ip: string, port: u16, message: string}
//   ok: the reply text
// get_wifi_networks {}
//   ok: [{ssid, mac, channel, signal_level, security}] (all strings)
// test_long_run {}
//   ok: "Done" after 10 seconds
bridge::CommandTable make_command_table();

}  // namespace kelti
