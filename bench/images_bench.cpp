// Removing orphan pictures from the 100,000-note library: 1,000 picture files that no note refers
// to, named as saved pictures are, cleaned through the command handler.
#include <benchmark/benchmark.h>

#include <fstream>

#include <fmt/format.h>

#include "services/image.hpp"
#include "support/bench_app.hpp"
#include "support/generated_library.hpp"

namespace lorewell::bench {
namespace {

namespace fs = std::filesystem;

// Folder names run from 900000 to 900049 and each gets 20 files, so the cleanup works across many
// directories instead of one.
constexpr int kOrphans = 1000;
constexpr int kNoteFolders = 50;

// Writes the orphan files and returns the command's argument text naming them.
std::string plant_orphans(const fs::path& data_dir) {
  // File 57, for example, becomes 900007/20250301143005_000000057.png. The index in the name keeps
  // the files distinct, and a repeated call writes the same set again.
  Json paths = Json::array();
  for (int i = 0; i < kOrphans; ++i) {
    fs::path folder = services::image::images_dir(data_dir) / std::to_string(900'000 + i % kNoteFolders);
    fs::create_directories(folder);
    fs::path file = folder / fmt::format("20250301143005_{:09}.png", i);
    std::ofstream(file, std::ios::binary) << "\x89PNG picture bytes";
    paths.push_back(file.string());
  }
  return Json{{"paths", paths}}.dump();
}

void BM_CleanOrphanImages(benchmark::State& state) {
  BenchApp& app = scratch_app(library_100k());
  Latency latency;
  for (auto _ : state) {
    // Each cleaning deletes the files, so they are planted anew per iteration with the clock
    // stopped.
    state.PauseTiming();
    std::string args = plant_orphans(app.state().data_dir);
    state.ResumeTiming();
    // Declared outside the lambda so that parsing the reply stays out of the latency samples.
    commands::Reply reply;
    latency.time([&] { reply = app.call("clean_orphan_images", args); });
    auto result = json::parse(reply.body);
    if (!result || (*result)["deleted"] != kOrphans) state.SkipWithError("not every orphan was removed");
  }
  latency.report(state);
}
BENCHMARK(BM_CleanOrphanImages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ScanOrphanImages(benchmark::State& state) {
  BenchApp& app = scratch_app(library_100k());
  std::string args = plant_orphans(app.state().data_dir);
  Latency latency;
  for (auto _ : state) {
    commands::Reply reply;
    latency.time([&] { reply = app.call("scan_orphan_images", "{}"); });
    auto result = json::parse(reply.body);
    if (!result || (*result)["count"] != kOrphans) state.SkipWithError("the scan missed orphans");
  }
  latency.report(state);
  // Scanning leaves the files in place, so one planting serves every iteration. The scratch copy
  // is shared for the whole process, so they are removed here, after the report, for the
  // benchmarks that use it next.
  app.call("clean_orphan_images", args);
}
BENCHMARK(BM_ScanOrphanImages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace lorewell::bench
