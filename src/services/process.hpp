// Runs an outside program to completion: no console, standard input from /dev/null, standard
// output and error captured, a time limit after which the program and everything it started are
// killed. The caller's thread waits; safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace lorewell::services::process {

struct Outcome {
  // The exit code; none when the program ended by a signal (a kill at the time limit included).
  std::optional<int> exit_code;
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct Limits {
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Captured bytes kept per stream; the rest is read and dropped so the program never stalls.
  std::size_t max_output = 1 << 20;
};

// Starts `program` (looked up in PATH when it holds no slash) with `args`. A program that cannot
// be started is an Io error with the system's code.
Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Limits& limits = {});

}  // namespace lorewell::services::process
