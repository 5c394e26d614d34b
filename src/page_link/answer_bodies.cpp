#include "page_link/answer_bodies.hpp"

#include <array>
#include <cstdint>
#include <random>

namespace kelti::page_link {

namespace {

std::string random_name() {
  // random_device reads the system's generator (getrandom, BCryptGenRandom).
  static std::mutex device_mutex;
  static std::random_device device;
  std::array<std::uint32_t, 4> words;
  {
    std::lock_guard lock(device_mutex);
    for (auto& word : words)
      word = device();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (auto word : words) {
    for (int shift = 28; shift >= 0; shift -= 4)
      name.push_back(kHex[(word >> shift) & 0xF]);
  }
  return name;
}

}  // namespace

std::string AnswerBodies::put(std::string_view token, bridge::wire::AnswerBody body) {
  std::string name = random_name();
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(name, Entry{std::string(token), std::move(body)});
  return name;
}

bool AnswerBodies::is_body_path(std::string_view path) {
  return path.substr(0, kAnswerBodyPath.size()) == kAnswerBodyPath;
}

std::optional<bridge::wire::AnswerBody> AnswerBodies::take(std::string_view path) {
  if (!is_body_path(path))
    return std::nullopt;
  const std::string_view name = path.substr(kAnswerBodyPath.size());
  std::lock_guard lock(mutex_);
  auto found = entries_.find(name);
  if (found == entries_.end())
    return std::nullopt;
  auto body = std::move(found->second.body);
  entries_.erase(found);
  return body;
}

void AnswerBodies::keep_only(std::string_view token) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.token != token; });
}

std::size_t AnswerBodies::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string page_answer(AnswerBodies& bodies, std::string_view token, std::int64_t id,
                        bridge::Outcome answer) {
  auto body = bridge::wire::large_answer_body(answer);
  if (!body)
    return bridge::wire::answer_script(token, id, answer);
  return body_answer_script(bodies, token, id, answer.ok(), std::move(*body));
}

std::string body_answer_script(AnswerBodies& bodies, std::string_view token, std::int64_t id,
                               bool ok, bridge::wire::AnswerBody body) {
  const auto kind = body.kind;
  const std::string name = bodies.put(token, std::move(body));
  return bridge::wire::answer_body_script(token, id, ok, name, kind);
}

}  // namespace kelti::page_link
