// Full-text search through the command handler, beside the statement of the full-text stage run
// directly on the same connection with the same words (what the search cost when that stage found
// something) and the LIKE scan that served when it found nothing: a Chinese word and a Chinese phrase that stand inside
// longer runs (found through the substring index), a rare and a common English word (the full-text stage), and a miss
// (both). Also the cost of the substring index at start: opening with it up to date, and building it, each with the
// time until the background work has made it ready.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "database/rows.hpp"
#include "database/schema.hpp"
#include "database/search_index.hpp"
#include "support/bench_app.hpp"
#include "support/generated_library.hpp"

namespace lorewell::bench {
namespace {

namespace fs = std::filesystem;

// Inside runs of Chinese only, in about 2% of the notes.
constexpr std::string_view kChineseWord = kPlantedFragment;
// Four of the commonest generated characters in a row.
constexpr std::string_view kChinesePhrase = "的一的的";
constexpr std::string_view kRareWord = kPlantedWord;
constexpr std::string_view kCommonWord = "the";

LibrarySpec spec_for(const benchmark::State& state) {
  return state.range(0) == 100'000 ? library_100k() : library_10k();
}

void BM_Search(benchmark::State& state, std::string_view query) {
  BenchApp& app = library_app(spec_for(state));
  std::string args = fmt::format(R"({{"query": {}}})", Json(std::string(query)).dump());
  Latency latency;
  std::size_t bytes = 0, hits = 0;
  for (auto _ : state) {
    latency.time([&] {
      auto reply = app.call("search_notes", args);
      bytes = reply.body.size();
      benchmark::DoNotOptimize(reply);
    });
  }
  hits = Json::parse(app.call("search_notes", args).body).size();
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["hits"] = static_cast<double>(hits);
  latency.report(state);
}

// One stage's statement alone, with the values the command binds, limit 50.
template <class ReadRow>
void time_raw_stage(benchmark::State& state, const char* sql, const std::string& text, ReadRow read_row) {
  BenchApp& app = library_app(spec_for(state));
  Latency latency;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto conn = app.state().db.lock();
    latency.time([&] {
      auto stmt = (*conn)->prepare(sql);
      (void)stmt->bind_all(text, std::int64_t{50});
      auto hits = stmt->collect(read_row);
      rows = hits->size();
      benchmark::DoNotOptimize(hits);
    });
  }
  state.counters["rows"] = static_cast<double>(rows);
  latency.report(state);
}

// The full-text stage.
void BM_SearchRawFts(benchmark::State& state, std::string_view query) {
  time_raw_stage(
      state,
      "SELECT n.id, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) as snippet, n.updated_at, "
      "n.folder_id FROM notes_fts fts JOIN notes n ON fts.rowid = n.id WHERE notes_fts MATCH ?1 AND "
      "n.is_deleted = 0 ORDER BY rank LIMIT ?2",
      database::fts_match_text(query), database::read_search_hit_row);
}

// The LIKE scan that served when the full-text stage found nothing, one word.
void BM_SearchRawLike(benchmark::State& state, std::string_view query) {
  time_raw_stage(state,
                 "SELECT n.id, n.title, n.content, n.updated_at, n.folder_id FROM notes n WHERE +n.is_deleted = 0 AND "
                 "((n.title LIKE ?1 OR n.content LIKE ?1)) ORDER BY n.updated_at DESC LIMIT ?2",
                 fmt::format("%{}%", query), database::read_search_like_row);
}

std::uint64_t bytes_of(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

void report_files(benchmark::State& state, const fs::path& dir) {
  const fs::path db = dir / database::kDatabaseFile;
  const fs::path index = dir / (std::string(database::kDatabaseFile) + std::string(database::kSearchIndexSuffix));
  state.counters["library_mb"] = static_cast<double>(bytes_of(db) + bytes_of(db.string() + "-wal")) / 1e6;
  state.counters["index_mb"] = static_cast<double>(bytes_of(index) + bytes_of(index.string() + "-wal")) / 1e6;
}

// The slowest of the times until the index was ready, in milliseconds.
double slowest_ms(const std::vector<double>& ms) { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }

double wait_ms(PoisonMutex<sqlite::Connection>& conn) {
  auto t0 = std::chrono::steady_clock::now();
  (void)database::wait_for_search_index(conn, std::chrono::minutes(30));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Start with the index up to date: the open, and the time until the background check has found
// the index whole (searches read the notes themselves until then).
void BM_OpenLibrary(benchmark::State& state) {
  const fs::path dir = cached_library(spec_for(state));
  (void)library_app(spec_for(state));  // the index exists from here on
  Latency open;
  std::vector<double> ready;
  for (auto _ : state) {
    PoisonMutex<sqlite::Connection> conn;
    open.time([&] {
      auto opened = database::open_app_database(dir);
      **conn.lock() = std::move(*opened);
    });
    ready.push_back(wait_ms(conn));
  }
  report_files(state, dir);
  open.report(state);
  state.counters["ready_max_ms"] = slowest_ms(ready);
}

// Start after the library file was replaced (a copy, as an import leaves it): the open, and the
// time until the index built in the background is ready.
void BM_OpenLibraryBuildingIndex(benchmark::State& state) {
  Latency open;
  std::vector<double> ready;
  for (auto _ : state) {
    state.PauseTiming();
    ScratchLibrary copy(spec_for(state));
    state.ResumeTiming();
    PoisonMutex<sqlite::Connection> conn;
    open.time([&] {
      auto opened = database::open_app_database(copy.path());
      **conn.lock() = std::move(*opened);
    });
    ready.push_back(wait_ms(conn));
    state.PauseTiming();
    report_files(state, copy.path());
    (*conn.lock())->close();  // before its files go
    state.ResumeTiming();
  }
  open.report(state);
  state.counters["ready_max_ms"] = slowest_ms(ready);
}

#define LIBRARY_SIZES Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)
BENCHMARK_CAPTURE(BM_SearchRawFts, chinese_word, kChineseWord)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_SearchRawLike, chinese_word, kChineseWord)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_Search, chinese_word, kChineseWord)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_SearchRawFts, chinese_phrase, kChinesePhrase)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_SearchRawLike, chinese_phrase, kChinesePhrase)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_Search, chinese_phrase, kChinesePhrase)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_SearchRawFts, rare_word, kRareWord)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_Search, rare_word, kRareWord)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_SearchRawFts, common_word, kCommonWord)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_Search, common_word, kCommonWord)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_SearchRawFts, miss, kMissingWord)->LIBRARY_SIZES;
BENCHMARK_CAPTURE(BM_SearchRawLike, miss, kMissingWord)->LIBRARY_SIZES->MinTime(2);
BENCHMARK_CAPTURE(BM_Search, miss, kMissingWord)->LIBRARY_SIZES;
BENCHMARK(BM_OpenLibrary)->LIBRARY_SIZES->Iterations(5);
BENCHMARK(BM_OpenLibraryBuildingIndex)->LIBRARY_SIZES->Iterations(1);

}  // namespace
}  // namespace lorewell::bench
