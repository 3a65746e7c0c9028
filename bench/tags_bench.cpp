// The tag page on the 100,000-note library with about 200,000 links: list_tags (every tag with
// its count of live notes) and the first page of one tag's notes.
#include <benchmark/benchmark.h>

#include "support/bench_app.hpp"
#include "support/generated_library.hpp"

namespace lorewell::bench {
namespace {

void BM_ListTags(benchmark::State& state) {
  BenchApp app(cached_library(library_100k_linked()));
  Latency latency;
  for (auto _ : state) latency.time([&] { benchmark::DoNotOptimize(app.call("list_tags", "{}")); });
  latency.report(state);
}
BENCHMARK(BM_ListTags)->Unit(benchmark::kMillisecond);

void BM_ListNotesByTag(benchmark::State& state) {
  BenchApp app(cached_library(library_100k_linked()));
  auto tags = json::parse(app.call("list_tags", "{}").body);
  std::string args = fmt::format(R"({{"tagId": {}}})", (*tags)[0]["id"].get<std::int64_t>());
  Latency latency;
  for (auto _ : state) latency.time([&] { benchmark::DoNotOptimize(app.call("list_notes_by_tag", args)); });
  latency.report(state);
}
BENCHMARK(BM_ListNotesByTag)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lorewell::bench
