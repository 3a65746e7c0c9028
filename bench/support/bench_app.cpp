/*
 * Runs application commands in-process for the benchmarks and summarises their timings. A BenchApp
 * opens the database, waits for the search index and then builds the handle through which its
 * calls are dispatched. Two process-wide maps, keyed by the spec's cache key, keep opened
 * applications alive between benchmarks: one over the cached libraries, one over private copies.
 * Setup and command failures end the process, so callers can use a returned reply without checking
 * it.
 */
#include "support/bench_app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "database/schema.hpp"
#include "database/search_index.hpp"
#include "util/json.hpp"

namespace lorewell::bench {

BenchApp::BenchApp(const std::filesystem::path& data_dir) {
  auto conn = database::open_app_database(data_dir);
  if (!conn) {
    std::fprintf(stderr, "bench: cannot open %s: %s\n", data_dir.c_str(), conn.error().text().c_str());
    std::exit(1);
  }
  // The connection moves into the shared state, which the handle built below also holds, so
  // commands and direct users of state() work on the same database.
  state_ = std::make_shared<AppState>(std::move(*conn), data_dir);
  // Measured as the library runs once the substring index is built in the background.
  if (!database::wait_for_search_index(state_->db, std::chrono::minutes(30)))
    std::fprintf(stderr, "bench: the substring index of %s is not ready\n", data_dir.c_str());
  AppHandle::Services services;
  services.data_dir = data_dir;
  services.state = state_;
  app_ = AppHandle(std::move(services));
}

commands::Reply BenchApp::call(std::string_view command, std::string_view args_json) const {
  auto args = json::parse(args_json, 2);
  if (!args) {
    std::fprintf(stderr, "bench: bad argument text for %.*s\n", static_cast<int>(command.size()), command.data());
    std::exit(1);
  }
  // The callback fills this local by reference and it is read right after invoke_handler returns,
  // so a command must answer before then.
  commands::Reply reply;
  bool taken = commands::invoke_handler(
      app_, {std::string(command), std::move(*args), [&reply](commands::Reply r) { reply = std::move(r); }});
  if (!taken || !reply.ok) {
    std::fprintf(stderr, "bench: %.*s failed: %s\n", static_cast<int>(command.size()), command.data(),
                 taken ? reply.body.c_str() : "not a command");
    std::exit(1);
  }
  return reply;
}

BenchApp& library_app(const LibrarySpec& spec) {
  static std::map<std::string, std::unique_ptr<BenchApp>> apps;
  // The first request for a key inserts a null pointer, which the next line fills. References
  // handed out stay valid as other specs are added, because each application lives on the heap.
  auto& app = apps[spec.cache_key()];
  if (!app) app = std::make_unique<BenchApp>(cached_library(spec));
  return *app;
}

BenchApp& scratch_app(const LibrarySpec& spec) {
  struct Scratch {
    std::unique_ptr<ScratchLibrary> files;
    std::unique_ptr<BenchApp> app;
    ~Scratch() { app.reset(); }  // close the database before its files go
  };
  static std::map<std::string, Scratch> scratches;
  auto& s = scratches[spec.cache_key()];
  if (!s.app) {
    s.files = std::make_unique<ScratchLibrary>(spec);
    s.app = std::make_unique<BenchApp>(s.files->path());
  }
  return *s.app;
}

// Sorts the samples in place, so their call order is lost; with no samples it adds no counters.
void Latency::report(benchmark::State& state) {
  if (samples_.empty()) return;
  std::sort(samples_.begin(), samples_.end());
  auto at = [&](double q) {
    // Takes the sample at rank q * n, rounded down: of 20 sorted samples, p50 is index 10 and p99
    // index 19, the slowest.
    std::size_t i = std::min(samples_.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples_.size())));
    return std::chrono::duration<double, std::micro>(samples_[i]).count();
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  // With few samples p99 is the slowest call; the count says how far to trust it.
  state.counters["samples"] = static_cast<double>(samples_.size());
}

}  // namespace lorewell::bench
