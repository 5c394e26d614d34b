#include "wifi/netsh_interfaces.hpp"

#include <optional>
#include <string>

#include "wifi/access_point.hpp"
#include "wifi/netsh_fields.hpp"

namespace kelti::wifi {
namespace {

class InterfaceReader {
 public:
  void read_line(std::string_view line) {
    const std::size_t indentation = indentation_of(line);
    const std::string_view content = line.substr(indentation);
    // A blank line ends the interface; so does an unindented one (a count, a message).
    if (content.empty() || indentation == 0) {
      end_interface();
      return;
    }
    // Continuation lines ("Software On" under "Radio status") hold no field.
    if (!is_aligned_field(content))
      return;
    const auto field = split_netsh_field(content);
    fields_seen_ = true;
    if (!interface_) {
      interface_ = Interface{std::string(trim_blanks(field->value))};
      return;
    }
    if (field->label == "SSID")
      interface_->ssid = std::string(field->value);
    else if (field->label == "State")
      interface_->connected = trim_blanks(field->value) == "connected";
  }

  std::vector<JoinedNetwork> finish() {
    end_interface();
    return std::move(joined_);
  }

  bool fields_seen() const { return fields_seen_; }

 private:
  struct Interface {
    std::string name;
    std::optional<std::string> ssid{};
    // Known only where the state reads in English.
    std::optional<bool> connected{};
  };

  void end_interface() {
    if (interface_ && interface_->ssid && interface_->connected.value_or(true) &&
        is_possible_ssid(*interface_->ssid)) {
      joined_.push_back({interface_->name, *interface_->ssid});
    }
    interface_.reset();
  }

  std::optional<Interface> interface_;
  std::vector<JoinedNetwork> joined_;
  bool fields_seen_ = false;
};

}  // namespace

JoinedResult parse_netsh_interfaces(std::string_view listing) {
  InterfaceReader reader;
  for (std::string_view rest = listing; !rest.empty();)
    reader.read_line(next_line(rest));
  auto joined = reader.finish();
  if (!reader.fields_seen())
    return fail(printed_instead(listing, "netsh"));
  return joined;
}

}  // namespace kelti::wifi
