#include "router_model.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "log.hpp"

namespace kelti::sim {
namespace {

using Json = nlohmann::json;

std::string text_member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string())
    return {};
  return found->get<std::string>();
}

std::string compact(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string lte_state(bool in_use) {
  // The LTE state always comes under cmd1, whatever wrapper the request used.
  return compact(Json{
      {"cmd1", {{"ifname@lte", {{"status", "valid"}, {"inuse", in_use ? "enable" : "disable"}}}}}});
}

std::string failure(const std::string& wrapper, const std::string& reason) {
  return compact(Json{{wrapper, {{"result", false}, {"error", reason}}}});
}

std::optional<int> channel_number(const std::string& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 11) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool is_complete_request(std::string_view text) {
  return Json::accept(text);
}

RouterModel::RouterModel(RouterSettings settings) : settings_(std::move(settings)) {}

int RouterModel::channel() const {
  std::lock_guard lock(mutex_);
  return settings_.channel;
}

bool RouterModel::lte_in_use() const {
  std::lock_guard lock(mutex_);
  return settings_.lte_in_use;
}

bool RouterModel::uplink_up() const {
  std::lock_guard lock(mutex_);
  return uplink_up_;
}

std::string RouterModel::answer(std::string_view request_text) {
  Json request = Json::parse(request_text, nullptr, false);
  if (request.is_discarded() || !request.is_object() || request.size() != 1) {
    log(settings_.name, ": request is not a one-member JSON object");
    return compact(Json{{"error", "invalid request"}});
  }
  const std::string wrapper = request.begin().key();
  const Json& command = request.begin().value();
  if ((wrapper != "cmd" && wrapper != "cmd1") || !command.is_object()) {
    log(settings_.name, ": unknown wrapper ", wrapper);
    return compact(Json{{"error", "invalid request"}});
  }
  const std::string component = text_member(command, "com");
  const std::string operation = text_member(command, "op");
  const std::string attribute = text_member(command, "ab");

  std::lock_guard lock(mutex_);
  if (component == "wifi@n" && !command.contains("op")) {
    log(settings_.name, ": channel read (", settings_.channel, ")");
    return compact(Json{{wrapper,
                         {{"channel", std::to_string(settings_.channel)},
                          {"ssid", "Kelti-rover"},
                          {"htmode", "HT20"}}}});
  }
  if (component == "wifi@n" && operation == "=" && attribute == "channel") {
    auto channel = channel_number(text_member(command, "v"));
    if (!channel) {
      log(settings_.name, ": channel set refused");
      return failure(wrapper, "channel must be 1 to 11");
    }
    settings_.channel = *channel;
    log(settings_.name, ": channel set to ", *channel);
    return compact(Json{{wrapper, {{"result", true}}}});
  }
  if (component == "ifname@lte" && operation == "=" && attribute == "status") {
    std::string value = text_member(command, "v");
    if (value != "enable" && value != "disable")
      return failure(wrapper, "status must be enable or disable");
    settings_.lte_in_use = value == "enable";
    log(settings_.name, ": 4G ", value, "d");
    return lte_state(settings_.lte_in_use);
  }
  if (component == "network@frame" && operation == "status") {
    log(settings_.name, ": network status (4G ", settings_.lte_in_use ? "in use" : "not in use",
        ")");
    return lte_state(settings_.lte_in_use);
  }
  if (component == "ifname@wisp" && operation == "aplist") {
    log(settings_.name, ": access point list");
    // Records as the router reports them: one with secure as a number, one without secure.
    Json list = Json::object();
    int index = 0;
    for (const auto& network : settings_.uplink_networks) {
      list[std::to_string(index++)] = {
          {"ssid", network.name}, {"secure", "psk2"}, {"wpa_encrypt", "aes"}, {"signal", "-52"}};
    }
    list[std::to_string(index++)] = {
        {"ssid", "Neighbour-5G"}, {"secure", 4}, {"wpa_encrypt", "ccmp"}, {"signal", "-71"}};
    list[std::to_string(index++)] = {
        {"ssid", "Cafe Guest"}, {"wpa_encrypt", "none"}, {"signal", "-80"}};
    return compact(Json{{wrapper, list}});
  }
  if (component == "ifname@wisp" && operation == "|") {
    const Json parameters = command.value("v", Json::object());
    std::string peer = parameters.is_object() ? text_member(parameters, "peer") : "";
    std::string key = parameters.is_object() ? text_member(parameters, "wpa_key") : "";
    uplink_up_ = accepts(settings_.uplink_networks, peer, key);
    log(settings_.name, ": uplink join ", Json(peer).dump(), uplink_up_ ? " succeeded" : " failed");
    return compact(Json{{wrapper, {{"status", uplink_up_ ? "up" : "down"}}}});
  }
  if (component == "ifname@wisp" && operation == "status") {
    log(settings_.name, ": uplink status (", uplink_up_ ? "up" : "down", ")");
    return compact(Json{{wrapper, {{"status", uplink_up_ ? "up" : "down"}}}});
  }
  log(settings_.name, ": unsupported request for ", component.empty() ? "(no com)" : component);
  return failure(wrapper, "unsupported request");
}

}  // namespace kelti::sim
