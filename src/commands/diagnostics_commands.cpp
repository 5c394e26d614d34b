#include "commands/diagnostics_commands.hpp"

#include <string_view>

#include "diagnostics/about.hpp"
#include "diagnostics/diagnostic_log.hpp"
#include "files/private_file.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/trusted_keys.hpp"
#include "text/log_text.hpp"

namespace kelti {

namespace {

using diagnostics::Level;
using diagnostics::note;

// The rejection's text, which never holds the call's secret arguments.
std::string rejection_of(const bridge::Outcome& answer) {
  const bridge::Json value = answer.value();
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string address_of(const bridge::Arguments& args) {
  return args.string("ip") + ":" + std::to_string(args.port("port"));
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// A JSON string member as text, whatever the value is.
std::string member_text(const bridge::Json& object, const char* key) {
  if (!object.is_object())
    return {};
  const auto found = object.find(key);
  if (found == object.end())
    return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

}  // namespace

void note_connect(const bridge::Arguments& args, const bridge::Outcome& answer) {
  const std::string where = address_of(args);
  const std::string& account = args.string("username");
  if (const auto trusted = args.optional_string("trust_host_key")) {
    note(Level::Info, "ssh",
         "The technician agreed to trust the host key " + *trusted + " of " + where + ".");
  }
  if (answer.ok()) {
    note(Level::Info, "ssh",
         "Connected to " + where + " as " + account + ": " + rejection_of(answer) + ".");
    return;
  }
  const std::string why = rejection_of(answer);
  if (starts_with(why, ssh::kUnknownHostKeyText)) {
    note(Level::Warning, "ssh",
         "The rover at " + where + " shows a host key not trusted yet, " +
             why.substr(ssh::kUnknownHostKeyText.size()) +
             "; the technician is asked whether to trust it.");
    return;
  }
  if (starts_with(why, ssh::kChangedHostKeyText)) {
    note(Level::Error, "ssh",
         "The rover at " + where + " shows a CHANGED host key, " +
             why.substr(ssh::kChangedHostKeyText.size()) +
             ", not the one trusted; the connection was refused until the technician accepts "
             "it.");
    return;
  }
  note(Level::Error, "ssh", "Connecting to " + where + " as " + account + " failed: " + why);
}

void note_disconnect(const bridge::Outcome& answer) {
  if (answer.ok())
    note(Level::Info, "ssh", "Disconnected: " + rejection_of(answer) + ".");
  else
    note(Level::Warning, "ssh", "Disconnect: " + rejection_of(answer));
}

void note_exchange(const bridge::Arguments& args, const bridge::Outcome& answer) {
  // The reply itself stays out: the program's standard output shows it, and a router's reply
  // may carry the networks' settings.
  if (!answer.ok()) {
    note(Level::Error, "router",
         "The exchange with " + address_of(args) + " failed: " + rejection_of(answer));
  }
}

void note_scan(const bridge::Outcome& answer) {
  if (!answer.ok())
    note(Level::Error, "wifi", rejection_of(answer));
}

void note_check(const bridge::Outcome& answer) {
  if (!answer.ok()) {
    note(Level::Error, "check", "The connection check failed: " + rejection_of(answer));
    return;
  }
  const bridge::Json result = answer.value();
  if (!result.contains("steps") || !result["steps"].is_array())
    return;
  for (const auto& step : result["steps"]) {
    const std::string verdict = member_text(step, "verdict");
    const Level level = verdict == "failed"    ? Level::Error
                        : verdict == "warning" ? Level::Warning
                                               : Level::Info;
    note(level, "check",
         member_text(step, "title") + " (" + verdict + "): " + member_text(step, "text"));
  }
}

bridge::Outcome read_diagnostic_log(const bridge::Arguments& args) {
  auto& log = diagnostics::log();
  // The newest seq first: a line logged meanwhile is then read by the next call, never lost.
  const std::uint64_t last = log.last();
  bridge::Json lines = bridge::Json::array();
  for (const auto& line : log.lines_after(args.optional_count("after").value_or(0))) {
    if (line.seq > last)
      break;
    lines.push_back({{"seq", line.seq},
                     {"time", line.time},
                     {"level", diagnostics::level_name(line.level)},
                     {"source", line.source},
                     {"text", line.text}});
  }
  return bridge::Outcome::success(bridge::Json{{"lines", std::move(lines)}, {"last", last}});
}

void SupportRecord::remember_check(const bridge::Arguments& args, const bridge::Json& result) {
  std::lock_guard lock(lock_);
  check_ = Taken{diagnostics::local_time_text(), result};
  addresses_.insert({args.string("rover_ip"), args.port("rover_port")});
}

void SupportRecord::remember_scan(const bridge::Json& networks) {
  std::lock_guard lock(lock_);
  scan_ = Taken{diagnostics::local_time_text(), networks};
}

void SupportRecord::remember_address(const std::string& host, std::uint16_t port) {
  std::lock_guard lock(lock_);
  addresses_.insert({host, port});
}

std::string SupportRecord::compose() const {
  const auto about = diagnostics::about();
  std::string text = "kelti tool support file\n";
  const auto line = [&text](std::string_view name, std::string_view value) {
    text += name;
    text += ": ";
    text += text::log_text(value);
    text += '\n';
  };
  line("Written", diagnostics::local_time_text());
  line("Program", about.program);
  line("System", about.system);
  line("Web engine", about.web_engine.empty() ? "none" : about.web_engine);
  for (const auto& [name, folder] : about.folders)
    line(name, files::path_text(folder));
  if (const auto file = diagnostics::log().file())
    line("Log file", files::path_text(*file));
  else
    line("Log file", "none (the log is kept in memory only)");

  std::lock_guard lock(lock_);
  text += "\n== Last connection check ==\n";
  if (!check_) {
    text += "No connection check was run.\n";
  } else {
    line("Run", check_->time);
    if (check_->value.contains("steps") && check_->value["steps"].is_array()) {
      for (const auto& step : check_->value["steps"]) {
        text += "[" + text::log_text(member_text(step, "verdict")) + "] " +
                text::log_text(member_text(step, "title")) + ": " +
                text::log_text(member_text(step, "text")) + "\n";
      }
    }
  }

  text += "\n== Laptop's last Wi-Fi scan ==\n";
  if (!scan_) {
    text += "No scan was made.\n";
  } else {
    line("Made", scan_->time);
    text += "ssid | mac | channel | signal_level | security\n";
    for (const auto& network : scan_->value) {
      text += text::log_text(member_text(network, "ssid")) + " | " +
              text::log_text(member_text(network, "mac")) + " | " +
              text::log_text(member_text(network, "channel")) + " | " +
              text::log_text(member_text(network, "signal_level")) + " | " +
              text::log_text(member_text(network, "security")) + "\n";
    }
    if (scan_->value.empty())
      text += "(no network seen)\n";
  }

  text += "\n== Trusted host keys ==\n";
  const auto known_hosts = ssh::known_hosts_path();
  if (!known_hosts) {
    text += "The known hosts file has no place on this computer.\n";
  } else {
    line("File", files::path_text(*known_hosts));
    if (addresses_.empty())
      text += "No device address was used yet.\n";
    for (const auto& [host, port] : addresses_) {
      const std::string where = text::log_text(host) + ":" + std::to_string(port);
      auto keys = ssh::trusted_keys(*known_hosts, host, port);
      if (!keys) {
        text += where + ": cannot be read (" + text::log_text(keys.error()) + ")\n";
      } else if (keys->empty()) {
        text += where + ": no key trusted\n";
      } else {
        for (const auto& key : *keys)
          text += where + ": " + key.type + " " + key.fingerprint + "\n";
      }
    }
  }

  text += "\n== Log (oldest first) ==\n";
  for (const auto& logged : diagnostics::log().lines_after(0))
    text += diagnostics::DiagnosticLog::file_line(logged) + "\n";
  return text;
}

}  // namespace kelti
