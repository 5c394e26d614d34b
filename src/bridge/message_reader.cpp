#include "bridge/message_reader.hpp"

#include <string>

namespace kelti::bridge {

std::string too_large_message_text() {
  return "a call message larger than " + std::to_string(kMessageSizeLimit >> 20) +
         " MiB is refused";
}

std::string_view lone_surrogate_text() {
  return "a call message holding a lone surrogate (\\ud800 to \\udfff without its pair) is "
         "refused: it is not Unicode text";
}

namespace {

struct TooDeep {};
struct TooMany {};

std::string too_deep_text() {
  return "a call message nested deeper than " + std::to_string(kMessageDepthLimit) +
         " levels is refused";
}
std::string too_many_text() {
  return "a call message of more than " + std::to_string(kMessageValueLimit) + " values is refused";
}
constexpr std::string_view kNotJson = "not a JSON text";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at]))
    ++at;
  return at;
}

// The end of the string that starts with the quote at `at` (one past its closing quote),
// or npos when it never ends. Escapes are stepped over, not checked.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::optional<Json> scalar_at(std::string_view text, std::size_t at) {
  at = skip_space(text, at);
  if (at >= text.size())
    return std::nullopt;
  std::size_t end = at;
  if (text[at] == '"') {
    end = string_end(text, at);
    if (end == std::string_view::npos)
      return std::nullopt;
  } else {
    while (end < text.size() &&
           (std::string_view("-+.eE").find(text[end]) != std::string_view::npos ||
            (text[end] >= '0' && text[end] <= '9'))) {
      ++end;
    }
    if (end == at)
      return std::nullopt;
  }
  Json value = Json::parse(text.substr(at, end - at), nullptr, false);
  if (value.is_discarded())
    return std::nullopt;
  return value;
}

}  // namespace

ReadMessage read_message(std::string_view text) {
  if (text.size() > kMessageSizeLimit)
    return {Json(), too_large_message_text()};
  try {
    // The parser itself keeps its own stack; only what is done with the value afterwards
    // recurses. Depth 0 is the message's own object.
    std::size_t values = 0;
    Json value = Json::parse(text, [&values](int depth, Json::parse_event_t event, Json&) {
      const bool opens =
          event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
      if (opens && depth >= kMessageDepthLimit)
        throw TooDeep{};
      if ((opens || event == Json::parse_event_t::value) && ++values > kMessageValueLimit)
        throw TooMany{};
      return true;
    });
    return {std::move(value), {}};
  } catch (const TooDeep&) {
    return {Json(), too_deep_text()};
  } catch (const TooMany&) {
    return {Json(), too_many_text()};
  } catch (const Json::exception& error) {
    // A syntax error, or a number beyond any double (out_of_range, not a parse error).
    if (std::string_view(error.what()).find("surrogate") != std::string_view::npos) {
      return {Json(), std::string(lone_surrogate_text())};
    }
    return {Json(), std::string(kNotJson)};
  }
}

std::optional<Json> skim_member(std::string_view text, std::string_view key) {
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{')
    return std::nullopt;
  int depth = 1;
  bool expecting_key = true;
  for (++at; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      const std::size_t end = string_end(text, at);
      if (end == std::string_view::npos)
        return std::nullopt;
      if (depth == 1 && expecting_key) {
        const std::string_view name = text.substr(at + 1, end - at - 2);
        const std::size_t colon = skip_space(text, end);
        if (colon < text.size() && text[colon] == ':') {
          if (name == key)
            return scalar_at(text, colon + 1);
          expecting_key = false;
          at = colon;
          continue;
        }
      }
      at = end - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0)
        return std::nullopt;
    } else if (c == ',' && depth == 1) {
      expecting_key = true;
    }
  }
  return std::nullopt;
}

}  // namespace kelti::bridge
