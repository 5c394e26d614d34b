#include "support/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kelti::testing {
namespace {

void add_stream(posix_spawn_file_actions_t& actions, const ChildStream& stream, int target) {
  switch (stream.kind) {
    case ChildStream::Kind::Inherit:
      break;
    case ChildStream::Kind::Null:
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case ChildStream::Kind::Descriptor:
      posix_spawn_file_actions_adddup2(&actions, stream.descriptor, target);
      break;
    case ChildStream::Kind::AppendToFile:
      posix_spawn_file_actions_addopen(&actions, target, stream.path.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0600);
      break;
    case ChildStream::Kind::Closed:
      posix_spawn_file_actions_addclose(&actions, target);
      break;
  }
}

}  // namespace

pid_t spawn_child(const std::string& program, const std::vector<std::string>& arguments,
                  const ChildSetup& setup) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    if (equals != std::string::npos)
      variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : setup.environment)
    variables[name] = value;
  std::vector<std::string> entries;
  entries.reserve(variables.size());
  for (const auto& [name, value] : variables)
    entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argument_texts)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  add_stream(actions, setup.input, 0);
  add_stream(actions, setup.output, 1);
  add_stream(actions, setup.errors, 2);
  // A clean start, as a script gives it: whatever the test runner itself inherited stays
  // here, so that the child's own descriptors are all that a child of it could leak.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
  return pid;
}

std::string output_of(const std::string& program, const std::vector<std::string>& arguments,
                      ChildSetup setup) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot make a pipe: " + std::string(std::strerror(errno)));
  setup.output = ChildStream::of(ends[1]);
  pid_t child = -1;
  try {
    child = spawn_child(program, arguments, setup);
  } catch (...) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw;
  }
  ::close(ends[1]);
  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

}  // namespace kelti::testing
