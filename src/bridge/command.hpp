// The command table: what each native command takes, where it runs and how it answers.
//
// Every command is a plain function of its decoded arguments that returns either its
// result (JSON) or a rejection text. Nothing here knows about windows or web views, so
// the table and its decoding are unit-tested on their own and shared by the program and
// by the headless driver.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "text/text_blocks.hpp"

namespace kelti::bridge {

using Json = nlohmann::json;

enum class ArgumentType {
  String,   // a JSON string
  Port,     // a JSON integer from 0 to 65535
  Count,    // a JSON integer from 0 to 4294967295
  Boolean,  // true or false
};

enum class Presence { Required, Optional };

struct Parameter {
  std::string key;
  ArgumentType type;
  Presence presence = Presence::Required;
};

// Which lane a command runs on. Serial commands run one at a time, in call order, on a
// lane of their own (never on the window thread, which they would freeze); pool commands
// run as tasks on the worker pool, several at once. Queued commands also run one at a
// time in call order, on a second lane, and decode their arguments there as pool commands
// do: commands that would only wait for one another's lock hold one thread between them,
// never the pool's workers.
enum class Lane { Serial, Pool, Queued };

// "serial", "pool" or "queued": the lane as the command table's description names it.
std::string_view lane_name(Lane lane);

// Decoded arguments of one call, read by key.
class Arguments {
 public:
  using Value = std::variant<std::string, std::uint16_t, std::uint32_t, bool>;

  void set(std::string key, Value value) { values_[std::move(key)] = std::move(value); }

  // Precondition: the key was declared Required with the matching type.
  const std::string& string(std::string_view key) const;
  std::uint16_t port(std::string_view key) const;
  // Absent when the caller left the optional member out (or gave null).
  std::optional<std::string> optional_string(std::string_view key) const;
  std::optional<std::uint32_t> optional_count(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;

 private:
  std::map<std::string, Value, std::less<>> values_;
};

// A command's answer: its result, or a rejection text. The result is JSON, or text held
// in blocks (a command's output), which the answer writers write without joining it.
class Outcome {
 public:
  static Outcome success(Json result) { return Outcome(true, std::move(result)); }
  static Outcome success(text::TextBlocks text) { return Outcome(true, std::move(text)); }
  static Outcome rejection(std::string text) { return Outcome(false, Json(std::move(text))); }

  bool ok() const { return ok_; }
  // The result when ok(), the rejection text (a JSON string) otherwise, as JSON. Text in
  // blocks is joined for it: the writers take json() and text() instead.
  Json value() const;
  // Exactly one of the two is set.
  const Json* json() const { return std::get_if<Json>(&value_); }
  const text::TextBlocks* text() const { return std::get_if<text::TextBlocks>(&value_); }
  text::TextBlocks* text() { return std::get_if<text::TextBlocks>(&value_); }

 private:
  Outcome(bool ok, std::variant<Json, text::TextBlocks> value)
      : ok_(ok), value_(std::move(value)) {}
  bool ok_;
  std::variant<Json, text::TextBlocks> value_;
};

using Handler = std::function<Outcome(const Arguments&)>;

struct Command {
  std::string name;
  std::vector<Parameter> parameters;  // in decoding order
  Lane lane;
  Handler handler;
  // For a command whose answer depends on what happened between its call and its turn:
  // called when a call is taken, on the thread that takes the calls and in their order, it
  // makes the handler of that one call. Without it, `handler` serves every call.
  std::function<Handler()> handler_at_call = nullptr;
};

class CommandTable {
 public:
  void add(Command command);
  // Byte-for-byte lookup: case matters.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
};

// Decodes the argument object in parameter order. On the first argument that cannot be
// decoded, fails with the invalid-argument text and decodes nothing further. Members that
// the command does not name are ignored; a command without parameters ignores the
// whole object, whatever it is.
Result<Arguments> decode_arguments(const Command& command, const Json& args);

// The table as data: [{"name", "args": [{"key", "type": "string" | "u16" | "u32" | "bool",
// "optional"}],
// "lane"}], in the table's order; what the console's typed client is checked against.
Json describe(const CommandTable& table);

// "command {name} not found"
std::string not_found_text(std::string_view name);

}  // namespace kelti::bridge
