#include "bridge/command.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace kelti::bridge {

const std::string& Arguments::string(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end())
    throw std::logic_error("argument not decoded: " + std::string(key));
  return std::get<std::string>(found->second);
}

std::uint16_t Arguments::port(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end())
    throw std::logic_error("argument not decoded: " + std::string(key));
  return std::get<std::uint16_t>(found->second);
}

std::optional<std::string> Arguments::optional_string(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end())
    return std::nullopt;
  return std::get<std::string>(found->second);
}

std::optional<std::uint32_t> Arguments::optional_count(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end())
    return std::nullopt;
  return std::get<std::uint32_t>(found->second);
}

std::optional<bool> Arguments::optional_boolean(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end())
    return std::nullopt;
  return std::get<bool>(found->second);
}

void CommandTable::add(Command command) {
  if (find(command.name) != nullptr) {
    throw std::logic_error("command registered twice: " + command.name);
  }
  commands_.push_back(std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  auto found = std::find_if(commands_.begin(), commands_.end(),
                            [&](const Command& command) { return command.name == name; });
  return found == commands_.end() ? nullptr : &*found;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> result;
  for (const auto& command : commands_)
    result.push_back(command.name);
  return result;
}

Json Outcome::value() const {
  if (const auto* text = this->text())
    return Json(text->joined());
  return std::get<Json>(value_);
}

namespace {

std::string_view type_name(ArgumentType type) {
  switch (type) {
    case ArgumentType::String:
      return "string";
    case ArgumentType::Port:
      return "u16";
    case ArgumentType::Count:
      return "u32";
    case ArgumentType::Boolean:
      return "bool";
  }
  return "string";
}

}  // namespace

std::string_view lane_name(Lane lane) {
  switch (lane) {
    case Lane::Serial:
      return "serial";
    case Lane::Pool:
      return "pool";
    case Lane::Queued:
      return "queued";
  }
  return "serial";
}

Json describe(const CommandTable& table) {
  Json commands = Json::array();
  for (const auto& name : table.names()) {
    Json args = Json::array();
    for (const auto& parameter : table.find(name)->parameters) {
      args.push_back({{"key", parameter.key},
                      {"type", type_name(parameter.type)},
                      {"optional", parameter.presence == Presence::Optional}});
    }
    commands.push_back(
        {{"name", name}, {"args", std::move(args)}, {"lane", lane_name(table.find(name)->lane)}});
  }
  return commands;
}

std::string not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

namespace {

// How a JSON value that does not fit is described: "invalid type: <what it is>, expected
// <what was wanted>", or "invalid value: ..." when the type is right but the value is out
// of range. Numbers and booleans are quoted with backticks, strings with double quotes.
std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      std::ostringstream text;
      text << "floating point `" << value.dump() << "`";
      return text.str();
    }
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// An integer from 0 to the largest `Unsigned`, named `name` in the text of a mismatch.
template <typename Unsigned>
std::optional<std::string> unsigned_mismatch(const Json& value, std::string_view name,
                                             Arguments::Value& decoded) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<Unsigned>::max());
  if (!value.is_number_unsigned() && !value.is_number_integer())
    return "invalid type: " + unexpected(value) + ", expected " + std::string(name);
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= kLargest
                            : value.get<std::int64_t>() >= 0 &&
                                  static_cast<std::uint64_t>(value.get<std::int64_t>()) <= kLargest;
  if (!in_range)
    return "invalid value: " + unexpected(value) + ", expected " + std::string(name);
  decoded = static_cast<Unsigned>(value.get<std::uint64_t>());
  return std::nullopt;
}

std::optional<std::string> mismatch(const Json& value, ArgumentType type,
                                    Arguments::Value& decoded) {
  switch (type) {
    case ArgumentType::String:
      if (value.is_string()) {
        decoded = value.get<std::string>();
        return std::nullopt;
      }
      return "invalid type: " + unexpected(value) + ", expected a string";
    case ArgumentType::Port:
      return unsigned_mismatch<std::uint16_t>(value, "u16", decoded);
    case ArgumentType::Count:
      return unsigned_mismatch<std::uint32_t>(value, "u32", decoded);
    case ArgumentType::Boolean:
      if (value.is_boolean()) {
        decoded = value.get<bool>();
        return std::nullopt;
      }
      return "invalid type: " + unexpected(value) + ", expected a boolean";
  }
  return "invalid type";
}

std::string invalid_argument_text(const std::string& key, const std::string& command,
                                  const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

}  // namespace

Result<Arguments> decode_arguments(const Command& command, const Json& args) {
  Arguments decoded;
  for (const auto& parameter : command.parameters) {
    const Json* member = nullptr;
    if (args.is_object()) {
      auto found = args.find(parameter.key);
      if (found != args.end())
        member = &*found;
    }
    bool absent =
        member == nullptr || (parameter.presence == Presence::Optional && member->is_null());
    if (absent) {
      if (parameter.presence == Presence::Optional)
        continue;
      return fail(invalid_argument_text(
          parameter.key, command.name,
          "command " + command.name + " missing required key " + parameter.key));
    }
    Arguments::Value value;
    if (auto reason = mismatch(*member, parameter.type, value)) {
      return fail(invalid_argument_text(parameter.key, command.name, *reason));
    }
    decoded.set(parameter.key, std::move(value));
  }
  return decoded;
}

}  // namespace kelti::bridge
