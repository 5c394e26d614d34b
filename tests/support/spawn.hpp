// Starting a child program for a test, on POSIX systems: posix_spawn (never fork, which
// copies a process whose other threads may hold locks), a clean set of descriptors, and an
// environment given at the start rather than set in the test's own process.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kelti::testing {

// Where one of the child's standard streams goes.
struct ChildStream {
  enum class Kind { Inherit, Null, Descriptor, AppendToFile, Closed };
  Kind kind = Kind::Inherit;  // the test's own stream
  int descriptor = -1;        // Descriptor: one of ours, given to the child as its stream
  std::string path;           // AppendToFile: created when missing

  static ChildStream inherit() { return {}; }
  static ChildStream null() { return {Kind::Null, -1, {}}; }
  static ChildStream of(int descriptor) { return {Kind::Descriptor, descriptor, {}}; }
  static ChildStream append_to(std::string path) {
    return {Kind::AppendToFile, -1, std::move(path)};
  }
  // Not open at all in the child, as some launchers start a program.
  static ChildStream closed() { return {Kind::Closed, -1, {}}; }
};

struct ChildSetup {
  ChildStream input;
  ChildStream output;
  ChildStream errors;
  // Added to, or replacing, the test's own environment.
  std::map<std::string, std::string> environment;
};

// Starts `program` with `arguments` (not counting its own name, which is `program`). The
// child holds its three standard streams and nothing else of ours: descriptors from 3 up
// are closed in it. Throws std::runtime_error when the program cannot be started.
pid_t spawn_child(const std::string& program, const std::vector<std::string>& arguments,
                  const ChildSetup& setup);

// Runs `program` to its end and answers what it wrote to standard output; `setup.output` is
// ignored. Throws std::runtime_error when the program cannot be started.
std::string output_of(const std::string& program, const std::vector<std::string>& arguments,
                      ChildSetup setup = {});

}  // namespace kelti::testing
