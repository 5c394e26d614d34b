#include "shell/bridge_script.hpp"

#include "bridge/message_reader.hpp"

namespace kelti::shell {

using bridge::Json;

std::string bridge_script() {
  return R"JS((function () {
  'use strict';
  if (window.__KELTI_NATIVE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = (handlers && handlers.kelti) || window.kelti;
  var random = new Uint32Array(4);
  window.crypto.getRandomValues(random);
  // A token per document: answers to calls of an earlier document must not settle the
  // calls of a new one that reuse the same ids.
  var token = Array.prototype.map.call(random, function (n) { return n.toString(16); }).join('-');
  var nextId = 1;
  var pending = new Map();

  function call(fields) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      // The token and the id go first: the host finds them even in a message that it
      // cannot read to the end, and answers that call.
      var message = Object.assign({ token: token, id: id }, fields);
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(JSON.stringify(message));
      } catch (error) {
        pending.delete(id);
        reject('the native bridge is not available: ' + error);
      }
    });
  }

  Object.defineProperty(window, '__KELTI_ANSWER__', {
    value: function (answerToken, id, ok, value) {
      var waiting = answerToken === token ? pending.get(id) : undefined;
      if (!waiting) {
        console.warn('kelti bridge: dropped an answer that no call is waiting for');
        return;
      }
      pending.delete(id);
      if (ok) waiting.resolve(value); else waiting.reject(value);
    },
    writable: false, configurable: false, enumerable: false
  });

  Object.defineProperty(window, '__KELTI_NATIVE__', {
    value: Object.freeze({
      invoke: function (command, args) {
        return call({ kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args });
      },
      confirm: function (message) {
        return call({ kind: 'confirm', message: String(message) }).then(function (ok) { return ok === true; });
      }
    }),
    writable: false, configurable: false, enumerable: true
  });
})();
)JS";
}

namespace {

std::variant<PageMessage, std::string> read_fields(const Json& json) {
  if (!json.is_object())
    return std::string("a bridge message is not a JSON object");
  auto token = json.find("token");
  auto id = json.find("id");
  auto kind = json.find("kind");
  if (token == json.end() || !token->is_string() || id == json.end() || !id->is_number_integer() ||
      kind == json.end() || !kind->is_string()) {
    return std::string("a bridge message needs a token, an integer id and a kind");
  }
  PageMessage message;
  message.token = token->get<std::string>();
  message.id = id->get<std::int64_t>();
  if (*kind == "invoke") {
    auto command = json.find("cmd");
    if (command == json.end() || !command->is_string())
      return std::string("a bridge call needs a command name");
    message.kind = PageMessage::Kind::Invoke;
    message.command = command->get<std::string>();
    auto args = json.find("args");
    message.args = args == json.end() ? Json::object() : *args;
  } else if (*kind == "confirm") {
    auto text_member = json.find("message");
    if (text_member == json.end() || !text_member->is_string())
      return std::string("a confirm call needs a message");
    message.kind = PageMessage::Kind::Confirm;
    message.message = text_member->get<std::string>();
  } else {
    return std::string("unknown bridge message kind");
  }
  return message;
}

}  // namespace

std::variant<PageMessage, UnreadMessage> parse_page_message(std::string_view text) {
  auto read = bridge::read_message(text);
  std::string reason = read.refusal;
  if (reason.empty()) {
    auto fields = read_fields(read.value);
    if (auto* message = std::get_if<PageMessage>(&fields))
      return std::move(*message);
    reason = std::get<std::string>(fields);
  }
  UnreadMessage unread{reason, std::nullopt, std::nullopt};
  auto token = bridge::skim_member(text, "token");
  auto id = bridge::skim_member(text, "id");
  if (token && token->is_string() && id && id->is_number_integer()) {
    unread.token = token->get<std::string>();
    unread.id = id->get<std::int64_t>();
  }
  return unread;
}

namespace {

// A JSON string is a valid script string literal once it is ASCII only (no U+2028).
std::string literal(const std::string& text) {
  return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

std::string answer_script(const std::string& token, std::int64_t id, const bridge::Answer& answer) {
  // The answer goes in as a JSON text written in ASCII only: a literal, read by the page's
  // parser as data, never code, and without a second encoding that would double a large
  // result once more on its way to the page.
  std::string script = "window.__KELTI_ANSWER__(" + literal(token) + "," + std::to_string(id) +
                       "," + (answer.ok ? "true" : "false") + ",";
  const bool text = answer.value.is_string();
  script.reserve(script.size() + (text ? answer.value.get_ref<const std::string&>().size() : 0) +
                 64);
  nlohmann::detail::serializer<Json> serializer(
      nlohmann::detail::output_adapter<char, std::string>(script), ' ',
      Json::error_handler_t::replace);
  serializer.dump(answer.value, false, true, 0);
  script += ");";
  return script;
}

std::string console_script(std::string_view level, std::string_view text) {
  return "console." + std::string(level) + "(" + literal(std::string(text)) + ");";
}

}  // namespace kelti::shell
