// Full-text search through the command handler: an English word (index stage), a Chinese fragment
// inside longer runs (substring stage) and a miss (both stages), beside the statement of the
// index stage run directly on the same connection.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "database/rows.hpp"
#include "support/bench_app.hpp"
#include "support/generated_library.hpp"

namespace lorewell::bench {
namespace {

LibrarySpec spec_for(const benchmark::State& state) {
  return state.range(0) == 100'000 ? library_100k() : library_10k();
}

void search(benchmark::State& state, std::string_view query) {
  BenchApp& app = library_app(spec_for(state));
  std::string args = fmt::format(R"({{"query": {}}})", Json(std::string(query)).dump());
  Latency latency;
  std::size_t bytes = 0;
  for (auto _ : state) {
    latency.time([&] {
      auto reply = app.call("search_notes", args);
      bytes = reply.body.size();
      benchmark::DoNotOptimize(reply);
    });
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  latency.report(state);
}

void BM_SearchWord(benchmark::State& state) { search(state, kPlantedWord); }
void BM_SearchChineseFragment(benchmark::State& state) { search(state, kPlantedFragment); }
void BM_SearchMiss(benchmark::State& state) { search(state, kMissingWord); }

// The statement of the index stage with the values the command binds, prepared and read the same way.
void BM_SearchWordRawFts(benchmark::State& state) {
  BenchApp& app = library_app(spec_for(state));
  std::string match = database::fts_match_text(kPlantedWord);
  Latency latency;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto conn = app.state().db.lock();
    latency.time([&] {
      auto stmt = (*conn)->prepare(
          "SELECT n.id, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) as snippet, n.updated_at, "
          "n.folder_id FROM notes_fts fts JOIN notes n ON fts.rowid = n.id WHERE notes_fts MATCH ?1 AND "
          "n.is_deleted = 0 ORDER BY rank LIMIT ?2");
      (void)stmt->bind_all(match, std::int64_t{50});
      auto hits = stmt->collect(database::read_search_hit_row);
      rows = hits->size();
      benchmark::DoNotOptimize(hits);
    });
  }
  state.counters["rows"] = static_cast<double>(rows);
  latency.report(state);
}

#define LIBRARY_SIZES Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_SearchWordRawFts)->LIBRARY_SIZES;
BENCHMARK(BM_SearchWord)->LIBRARY_SIZES;
BENCHMARK(BM_SearchChineseFragment)->LIBRARY_SIZES;
BENCHMARK(BM_SearchMiss)->LIBRARY_SIZES->MinTime(3);

}  // namespace
}  // namespace lorewell::bench
