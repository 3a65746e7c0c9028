// The graph page and link resolution on the 100,000-note library with about 200,000 links:
// get_graph_data through the command handler (its statements and the JSON of every node and
// edge), the loose title match that the editor runs for each link text on save, and the link
// suggestions it asks for on every keystroke after "[[".
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "support/bench_app.hpp"
#include "support/generated_library.hpp"

namespace lorewell::bench {
namespace {

void BM_GetGraphData(benchmark::State& state) {
  BenchApp app(cached_library(library_100k_linked()));
  Latency latency;
  std::size_t bytes = 0;
  for (auto _ : state) latency.time([&] { bytes = app.call("get_graph_data", "{}").body.size(); });
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  latency.report(state);
}
BENCHMARK(BM_GetGraphData)->Unit(benchmark::kMillisecond)->Iterations(20);

// A title that exists (the newest note's, in other case and spacing) and one that does not,
// which walks every live note.
void BM_FindNoteIdByTitleLoose(benchmark::State& state) {
  BenchApp app(cached_library(library_100k_linked()));
  std::string title = "qxzvqxzv no such title";
  if (state.range(0) == 1) {
    auto conn = app.state().db.lock();
    auto newest = (*conn)->query_row("SELECT title FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC LIMIT 1",
                                     [](const sqlite::Row& r) { return r.get<std::string>(0); });
    title = "  " + *newest + " ";
  }
  std::string args = Json({{"title", title}}).dump();
  Latency latency;
  for (auto _ : state) latency.time([&] { benchmark::DoNotOptimize(app.call("find_note_id_by_title_loose", args)); });
  latency.report(state);
}
BENCHMARK(BM_FindNoteIdByTitleLoose)->ArgName("found")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Keywords from one that every title holds to one that none holds; limit 8 as the editor asks.
void BM_SearchLinkTargets(benchmark::State& state) {
  static const char* kKeywords[] = {"", "a", "ka", "poem", "qxzvqxzv"};
  BenchApp app(cached_library(library_100k_linked()));
  std::string args = Json({{"keyword", kKeywords[state.range(0)]}, {"limit", 8}}).dump();
  Latency latency;
  for (auto _ : state) latency.time([&] { benchmark::DoNotOptimize(app.call("search_link_targets", args)); });
  state.SetLabel(fmt::format("keyword \"{}\"", kKeywords[state.range(0)]));
  latency.report(state);
}
BENCHMARK(BM_SearchLinkTargets)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lorewell::bench
