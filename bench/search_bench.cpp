// Full-text search: the index stage through the command handler against the same FTS5 query run
// directly on the connection, the substring stage (a Chinese fragment inside longer runs) and a
// miss, which runs both stages.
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

// The statement of the index stage, with the same bound values the command binds.
void BM_FtsQueryDirect(benchmark::State& state) {
  BenchApp app(cached_library(spec_for(state)));
  auto conn = app.state().db.lock();
  std::string match = database::fts_match_text(kPlantedWord);
  Latency latency;
  std::size_t rows = 0;
  for (auto _ : state) {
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
BENCHMARK(BM_FtsQueryDirect)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lorewell::bench
