// The command handler as the shell drives it, over a real data directory: argument text in, reply
// text out. Also a per-call latency recorder that reports p50 and p99 as benchmark counters.
// Not thread-safe; one per benchmark run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "commands/dispatch.hpp"
#include "state.hpp"
#include "support/generated_library.hpp"

namespace lorewell::bench {

class BenchApp {
 public:
  // Opens <data_dir>/app.db as the application does. Exits the process when that fails.
  explicit BenchApp(const std::filesystem::path& data_dir);

  // Parses the argument text as the shell does, runs the command and returns the reply; a
  // declined name or a rejected call ends the process, since a benchmark of an error is no use.
  commands::Reply call(std::string_view command, std::string_view args_json) const;

  AppState& state() const { return *state_; }
  const AppHandle& handle() const { return app_; }

 private:
  std::shared_ptr<AppState> state_;
  AppHandle app_;
};

// The application over the cached library of the spec, opened once per process; for benchmarks
// that only read.
BenchApp& library_app(const LibrarySpec& spec);
// The application over a private copy of the library, made once per process and removed at exit;
// for benchmarks that write. Rows they add accumulate over the run.
BenchApp& scratch_app(const LibrarySpec& spec);

// Wall time of each timed call; report() adds p50_us and p99_us to the benchmark's counters.
class Latency {
 public:
  using Clock = std::chrono::steady_clock;

  template <class F>
  void time(F&& f) {
    auto t0 = Clock::now();
    f();
    samples_.push_back(Clock::now() - t0);
  }
  void report(benchmark::State& state);

 private:
  std::vector<Clock::duration> samples_;
};

}  // namespace lorewell::bench
