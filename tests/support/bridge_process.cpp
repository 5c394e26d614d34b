#include "support/bridge_process.hpp"

#include <fstream>
#include <stdexcept>

#include "support/test_platform.hpp"

namespace kelti::testing {

namespace {

std::string errors_file_for(DriverErrors errors) {
  if (errors == DriverErrors::Inherit)
    return {};
  return (make_temporary_folder("kelti-bridge-errors-") / "stderr").string();
}

}  // namespace

BridgeProcess::BridgeProcess(const std::map<std::string, std::string>& environment,
                             DriverErrors errors)
    : errors_file_(errors_file_for(errors)),
      child_(KELTI_BRIDGE_PATH, {}, environment, errors_file_) {}

BridgeProcess::~BridgeProcess() {
  if (!errors_file_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(errors_file_).parent_path(), ignored);
  }
}

std::vector<std::string> BridgeProcess::error_lines() const {
  std::ifstream file(errors_file_, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void BridgeProcess::send_line(const std::string& line) {
  if (!child_.write(line + "\n"))
    throw std::runtime_error("cannot write to kelti-bridge");
}

void BridgeProcess::call(int id, const std::string& command, const nlohmann::json& args) {
  send_line(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
}

std::optional<std::string> BridgeProcess::read_line(std::chrono::milliseconds timeout) {
  return child_.read_line(timeout);
}

nlohmann::json BridgeProcess::answer(int id, std::chrono::milliseconds timeout) {
  for (auto it = early_answers_.begin(); it != early_answers_.end(); ++it) {
    if ((*it)["id"] == id) {
      auto found = *it;
      early_answers_.erase(it);
      return found;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line)
      throw std::runtime_error("no answer from kelti-bridge for id " + std::to_string(id));
    auto json = nlohmann::json::parse(*line, nullptr, false);
    if (json.is_object() && json.contains("id") && (json.contains("ok") || json.contains("err"))) {
      if (json["id"] == id)
        return json;
      early_answers_.push_back(json);
    } else {
      other_lines.push_back(*line);
    }
  }
}

void BridgeProcess::close_input() {
  child_.close_input();
}

int BridgeProcess::finish() {
  return child_.wait();
}

nlohmann::json call_once(const std::string& command, const nlohmann::json& args,
                         const std::map<std::string, std::string>& environment) {
  BridgeProcess bridge(environment);
  bridge.call(1, command, args);
  return bridge.answer(1);
}

}  // namespace kelti::testing
