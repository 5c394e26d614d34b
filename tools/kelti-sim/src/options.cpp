#include "options.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>

namespace kelti::sim {
namespace {

std::optional<long long> whole_number(const std::string& text, long long low, long long high) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> positive_number(const std::string& text) {
  try {
    std::size_t used = 0;
    double value = std::stod(text, &used);
    if (used != text.size() || !std::isfinite(value) || value <= 0)
      return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    std::string item = text.substr(start, comma - start);
    if (!item.empty())
      items.push_back(item);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return items;
}

}  // namespace

std::string help_text() {
  const std::string ssh_port = std::to_string(kDemoSshPort);
  const std::string router_port = std::to_string(kDemoRouterPort);
  const std::string relay_target = kDemoRouterHost + (":" + router_port);
  return R"(kelti-sim: a stand-in for the Kelti rover and its base station, on 127.0.0.1 only.

The rover is an SSH server (account firefly, password login, one command per
channel, standard output only) that answers the console's command lines from a
small model. The base station is a router control port answering JSON requests.
Requests that the rover relays with `echo '<request>' | nc HOST PORT` are answered
by the rover's own router model; no connection is opened for them.

Usage: kelti-sim --password-file FILE --host-key-dir DIR [options]
       KELTI_SIM_PASSWORD=TEXT kelti-sim --host-key-dir DIR [options]

Required:
  --password-file FILE        the password of the account firefly: the file's first
                              line; without it, the environment variable
                              KELTI_SIM_PASSWORD holds the password (never the
                              command line, which every user can read with ps)
  --host-key-dir DIR          folder of the SSH host key; an ed25519 key is made
                              there on first start (file mode 0600)

Ports (on 127.0.0.1; 0 picks a free port; the defaults serve the demo build):
  --ssh-port PORT             rover SSH port (default )" +
         ssh_port + R"()
  --router-port PORT          base station router control port (default )" +
         router_port + R"()

Rover:
  --thing-name TEXT           Greengrass thing name (default KELTI-SIM-0001)
  --serial-number TEXT        serial number on file (default: the thing name)
  --known-networks-file FILE  the Wi-Fi networks the rover can join and the base can
                              use as uplink, one NAME=KEY a line (split at the first
                              '='; blank lines skipped); replaces the default
                              KeltiYard=yard-pass-1. Keys never come from the
                              command line, which every user can read with ps
  --wifi-gateway ADDRESS      gateway of a joined network (default 10.42.0.1)
  --route LINE                a line of the starting routing table; repeatable;
                              replaces the default table (a default route on eth0)
  --no-routes                 start with an empty routing table
  --relay-target HOST:PORT    the router address in the relay command line that
                              reaches the rover's router (default )" +
         relay_target + R"()
  --rover-channel N           channel of the rover's hotspot, 1 to 11 (default 6)
  --firmware-versions LIST    comma-separated versions in the artefact folder
                              (default 2.6.4,2.10.0,2.9.1)
  --running-version V         firmware version of the container (default 2.6.4)
  --download-version V        version being downloaded (default: the greatest
                              listed version)
  --download-speed KIB        download speed in KiB/s (default 4096); the download
                              starts with the first size sum the console asks for
                              and is complete at 197980 KiB over the five folders
  --download-start KIB        size of the download folder when it starts (default 0)

Faults:
  --command-delay-ms MS       wait this long before answering each command
  --silent-command-seconds S  print nothing for S seconds before answering the
                              commands matched by --silent-command-match
                              (e.g. 40, beyond the console's 30 s time-out)
  --silent-command-match TEXT the commands that stay silent: those containing TEXT
                              (default: every command)
  --drop-after N              drop the SSH connection when a connection asks for
                              its command number N+1 (N commands are answered)
  --refuse-password           refuse every password
  --router-fault KIND         never-close: reply, then keep the connection open;
                              garbage: answer a text that is not JSON;
                              close: close every connection without a reply
  --router-fault-on WHICH     base, rover or both (default both)
  --ssh-fault KIND            the rover's SSH port: refuse (nothing listens), no-answer
                              (connection requests are dropped), silent (accepts,
                              then says nothing), not-ssh (answers as a web server)
  --new-host-key              present a host key made for this start only (kept in
                              the host key folder beside the usual one): a console
                              that trusted the usual key finds it changed

  --help                      this text

Once both ports listen, one line goes to standard output:
  ready ssh=127.0.0.1:PORT router=127.0.0.1:PORT
Everything else (connections, commands, model changes) is logged to standard
error; passwords are never logged.

Example, for the demo build of the console (the default ports are the ones it
is built for):
  KELTI_SIM_PASSWORD=kelti-demo kelti-sim --host-key-dir ~/.cache/kelti-sim
)";
}

namespace {

// The first line of the file, without its line ending.
std::variant<std::string, std::string> read_password_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line))
    return std::variant<std::string, std::string>(std::in_place_index<1>, "cannot read " + path);
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return std::variant<std::string, std::string>(std::in_place_index<0>, line);
}

// NAME=KEY lines; a line without '=' is refused with its number.
std::variant<KnownNetworks, std::string> read_known_networks(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::variant<KnownNetworks, std::string>(std::in_place_index<1>, "cannot read " + path);
  KnownNetworks networks;
  int number = 0;
  for (std::string line; std::getline(file, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      return std::variant<KnownNetworks, std::string>(
          std::in_place_index<1>, path + " line " + std::to_string(number) + ": expected NAME=KEY");
    }
    networks.push_back({line.substr(0, equals), line.substr(equals + 1)});
  }
  if (file.bad())
    return std::variant<KnownNetworks, std::string>(std::in_place_index<1>, "cannot read " + path);
  return networks;
}

}  // namespace

ParseResult parse_options(const std::vector<std::string>& arguments,
                          const std::optional<std::string>& environment_password) {
  Options options;
  bool routes_given = false;
  bool password_given = false;

  using Handler = std::function<std::optional<std::string>(const std::string&)>;
  auto port = [](int& target) {
    return Handler([&target](const std::string& value) -> std::optional<std::string> {
      auto number = whole_number(value, 0, 65535);
      if (!number)
        return "a port is a number from 0 to 65535";
      target = static_cast<int>(*number);
      return std::nullopt;
    });
  };
  auto count = [](int& target, long long high) {
    return Handler([&target, high](const std::string& value) -> std::optional<std::string> {
      auto number = whole_number(value, 0, high);
      if (!number)
        return "expected a whole number from 0 to " + std::to_string(high);
      target = static_cast<int>(*number);
      return std::nullopt;
    });
  };
  auto text = [](std::string& target) {
    return Handler([&target](const std::string& value) -> std::optional<std::string> {
      target = value;
      return std::nullopt;
    });
  };
  // One of a few words, each naming a value; anything else is refused with `expected`.
  auto choice = [](auto& target, std::map<std::string, std::decay_t<decltype(target)>> words,
                   std::string expected) {
    return Handler([&target, words = std::move(words), expected = std::move(expected)](
                       const std::string& value) -> std::optional<std::string> {
      auto found = words.find(value);
      if (found == words.end())
        return expected;
      target = found->second;
      return std::nullopt;
    });
  };

  RoverSettings& rover = options.rover;
  Faults& faults = options.faults;
  const std::map<std::string, Handler> with_value = {
      {"--ssh-port", port(options.ssh_port)},
      {"--router-port", port(options.router_port)},
      {"--password-file",
       [&](const std::string& value) -> std::optional<std::string> {
         auto read = read_password_file(value);
         if (read.index() == 1)
           return std::get<1>(read);
         options.password = std::get<0>(read);
         password_given = true;
         return std::nullopt;
       }},
      {"--host-key-dir", text(options.host_key_directory)},
      {"--thing-name", text(rover.thing_name)},
      {"--serial-number",
       [&](const std::string& value) -> std::optional<std::string> {
         rover.serial_number = value;
         return std::nullopt;
       }},
      {"--known-networks-file",
       [&](const std::string& value) -> std::optional<std::string> {
         auto read = read_known_networks(value);
         if (read.index() == 1)
           return std::get<1>(read);
         rover.known_networks = std::get<0>(std::move(read));
         return std::nullopt;
       }},
      {"--wifi-gateway", text(rover.wifi_gateway)},
      {"--route",
       [&](const std::string& value) -> std::optional<std::string> {
         if (!routes_given)
           rover.routes.clear();
         routes_given = true;
         rover.routes.push_back(value);
         return std::nullopt;
       }},
      {"--relay-target",
       [&](const std::string& value) -> std::optional<std::string> {
         auto colon = value.rfind(':');
         auto number = colon == std::string::npos ? std::nullopt
                                                  : whole_number(value.substr(colon + 1), 1, 65535);
         if (!number || colon == 0)
           return "expected HOST:PORT";
         rover.relay_host = value.substr(0, colon);
         rover.relay_port = static_cast<int>(*number);
         return std::nullopt;
       }},
      {"--rover-channel",
       [&](const std::string& value) -> std::optional<std::string> {
         auto number = whole_number(value, 1, 11);
         if (!number)
           return "a channel is a number from 1 to 11";
         options.rover_channel = static_cast<int>(*number);
         return std::nullopt;
       }},
      {"--firmware-versions",
       [&](const std::string& value) -> std::optional<std::string> {
         rover.firmware.versions = comma_list(value);
         return std::nullopt;
       }},
      {"--running-version", text(rover.firmware.running_version)},
      {"--download-version", text(rover.firmware.download_version)},
      {"--download-speed",
       [&](const std::string& value) -> std::optional<std::string> {
         auto number = positive_number(value);
         if (!number)
           return "expected a speed above 0";
         rover.firmware.download_speed_kib_per_second = *number;
         return std::nullopt;
       }},
      {"--download-start",
       [&](const std::string& value) -> std::optional<std::string> {
         auto number = whole_number(value, 0, kCompleteDownloadKib);
         if (!number)
           return "expected a size from 0 to " + std::to_string(kCompleteDownloadKib);
         rover.firmware.download_start_kib = *number;
         return std::nullopt;
       }},
      {"--command-delay-ms", count(faults.command_delay_ms, 3'600'000)},
      {"--silent-command-seconds", count(faults.silent_command_seconds, 86'400)},
      {"--silent-command-match", text(faults.silent_command_match)},
      {"--drop-after", count(faults.drop_after_commands, 1'000'000)},
      {"--router-fault", choice(faults.router_fault,
                                {{"never-close", RouterFault::never_closes},
                                 {"garbage", RouterFault::answers_garbage},
                                 {"close", RouterFault::closes_at_once}},
                                "expected never-close, garbage or close")},
      {"--ssh-fault", choice(faults.ssh_fault,
                             {{"refuse", SshFault::refuses},
                              {"no-answer", SshFault::never_answers},
                              {"silent", SshFault::silent},
                              {"not-ssh", SshFault::not_ssh}},
                             "expected refuse, no-answer, silent or not-ssh")},
      {"--router-fault-on", choice(faults.router_fault_target,
                                   {{"both", RouterFaultTarget::both},
                                    {"base", RouterFaultTarget::base},
                                    {"rover", RouterFaultTarget::rover}},
                                   "expected base, rover or both")},
  };

  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument == "--help" || argument == "-h")
      return ShowHelp{};
    if (argument == "--no-routes") {
      rover.routes.clear();
      routes_given = true;
      continue;
    }
    if (argument == "--refuse-password") {
      faults.refuse_password = true;
      continue;
    }
    if (argument == "--new-host-key") {
      faults.new_host_key = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    if (auto equals = argument.find('=');
        argument.starts_with("--") && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    auto handler = with_value.find(name);
    if (name == "--known-network") {
      return name +
             ": Wi-Fi keys are not taken from the command line, which every user can read "
             "with ps; use --known-networks-file FILE";
    }
    if (handler == with_value.end())
      return "unknown option " + name + " (see --help)";
    if (!value) {
      if (index + 1 >= arguments.size())
        return name + " needs a value";
      value = arguments[++index];
    }
    if (auto problem = handler->second(*value))
      return name + ": " + *problem;
  }

  if (!password_given && environment_password) {
    options.password = *environment_password;
    password_given = true;
  }
  if (!password_given || options.password.empty()) {
    return std::string(
        "a password is required: --password-file FILE or the environment variable "
        "KELTI_SIM_PASSWORD");
  }
  if (options.host_key_directory.empty())
    return std::string("--host-key-dir is required");
  if (rover.firmware.versions.empty() && rover.firmware.download_version.empty()) {
    return std::string("--firmware-versions: at least one version is needed");
  }
  return options;
}

}  // namespace kelti::sim
