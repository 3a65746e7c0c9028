// The note list (first and last page), the dashboard counts and note creation, through the
// command handler on generated libraries.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "support/bench_app.hpp"
#include "support/generated_library.hpp"

namespace lorewell::bench {
namespace {

// Any size other than 100,000 selects the 10,000-note library, so a new Arg needs its own case
// here.
LibrarySpec spec_for(const benchmark::State& state) {
  return state.range(0) == 100'000 ? library_100k() : library_10k();
}

// Runs the callable once per iteration and records one sample each time. It is passed on as an
// lvalue, so the same object can be called repeatedly.
template <class F>
void timed(benchmark::State& state, F&& call) {
  Latency latency;
  for (auto _ : state) latency.time(call);
  latency.report(state);
}

void list_page(benchmark::State& state, bool last) {
  BenchApp& app = library_app(spec_for(state));
  std::uint64_t page = 1;
  if (last) {
    auto total = json::parse(app.call("list_notes", R"({"query": {}})").body);
    // Rounds up to whole pages: 41 notes give (41 + 19) / 20 = 3. The 20 must match the page_size
    // sent below.
    page = ((*total)["total"].get<std::uint64_t>() + 19) / 20;
  }
  // Doubled braces are fmt's escape for literal ones; page 500 yields {"query": {"page": 500,
  // "page_size": 20}}.
  std::string args = fmt::format(R"({{"query": {{"page": {}, "page_size": 20}}}})", page);
  timed(state, [&] { benchmark::DoNotOptimize(app.call("list_notes", args)); });
}

void BM_ListNotesFirstPage(benchmark::State& state) { list_page(state, false); }
void BM_ListNotesLastPage(benchmark::State& state) { list_page(state, true); }

void BM_DashboardStats(benchmark::State& state) {
  BenchApp& app = library_app(spec_for(state));
  timed(state, [&] { benchmark::DoNotOptimize(app.call("get_dashboard_stats", "{}")); });
}

void BM_CreateNote(benchmark::State& state) {
  // Creating notes changes the library, so this runs on the scratch copy and leaves the cached one
  // that the read benchmarks share untouched.
  BenchApp& app = scratch_app(spec_for(state));
  // The size counts UTF-8 bytes, not characters, and the last repetition takes it past 2,000.
  std::string content;
  while (content.size() < 2000) content += "A new note about the lighthouse 今天我们去海边看了日落和海浪。 ";
  std::string args =
      Json{{"input", {{"title", "新的笔记 benchmark"}, {"content", content}, {"folder_id", nullptr}}}}.dump();
  timed(state, [&] { benchmark::DoNotOptimize(app.call("create_note", args)); });
}

#define LIBRARY_SIZES Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ListNotesFirstPage)->LIBRARY_SIZES;
BENCHMARK(BM_ListNotesLastPage)->LIBRARY_SIZES;
BENCHMARK(BM_DashboardStats)->LIBRARY_SIZES->MinTime(3);
BENCHMARK(BM_CreateNote)->LIBRARY_SIZES->MinTime(3);

}  // namespace
}  // namespace lorewell::bench
