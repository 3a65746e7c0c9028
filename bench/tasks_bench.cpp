// The task views with 10,000 tasks (about a third with links): the full list, a keyword filter,
// and the dashboard counters.
#include <benchmark/benchmark.h>

#include "support/bench_app.hpp"
#include "support/generated_library.hpp"

namespace lorewell::bench {
namespace {

void run_command(benchmark::State& state, std::string_view command, std::string_view args) {
  BenchApp app(cached_library(library_100k_linked()));
  Latency latency;
  std::size_t bytes = 0;
  for (auto _ : state) latency.time([&] { bytes = app.call(command, args).body.size(); });
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  latency.report(state);
}

void BM_ListTasks(benchmark::State& state) { run_command(state, "list_tasks", "{}"); }
BENCHMARK(BM_ListTasks)->Unit(benchmark::kMillisecond);

void BM_ListTasksKeyword(benchmark::State& state) {
  run_command(state, "list_tasks", R"({"query": {"status": 0, "keyword": "the"}})");
}
BENCHMARK(BM_ListTasksKeyword)->Unit(benchmark::kMillisecond);

void BM_GetTaskStats(benchmark::State& state) { run_command(state, "get_task_stats", "{}"); }
BENCHMARK(BM_GetTaskStats)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lorewell::bench
