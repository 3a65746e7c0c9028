// Snapshot export and import over the 100,000-note library with a few thousand images, against
// Info-ZIP `zip -6 -r` and `unzip` on the same files, and push and pull through a local lighttpd.
// Each run happens in a child process, so that its wall time and its peak resident memory
// (peak_rss_mb) are its own; the time reported is the child's wall time.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>

#include <fmt/format.h>

#include "database/config.hpp"
#include "database/schema.hpp"
#include "services/crypto.hpp"
#include "services/sync.hpp"
#include "services/webdav.hpp"
#include "state.hpp"
#include "support/generated_library.hpp"
#include "support/source_paths.hpp"

// Passed to posix_spawnp so that the server script inherits the environment. It must stay outside
// the namespace to name the C library's variable.
extern char** environ;

namespace lorewell::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 3000 images of 40 KiB come to about 123 MB. The library built from these values lives under a
// fixed name, so after changing them or the files made below, the sync-library directory must be
// deleted to take effect.
constexpr int kImages = 3000;
constexpr std::size_t kImageBytes = 40 * 1024;

// Inside a child made by in_child() this ends only the child; the parent then sees a status other
// than 0 and marks the run as failed.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "sync bench: %s\n", why.c_str());
  std::exit(1);
}

// The 100k library with kImages incompressible pictures, a few PDFs and sources, made once.
const fs::path& library_with_images() {
  // The static runs this once per process, and the ready file carries the result over to later
  // processes. A directory without that file is an unfinished build and is started afresh.
  static const fs::path dir = [] {
    const fs::path source = cached_library(library_100k());
    const fs::path d = bench_data_root() / "sync-library";
    if (fs::exists(d / "ready")) return d;
    fs::remove_all(d);
    fs::create_directories(d);
    for (const char* suffix : {"", "-wal"}) {
      fs::path from = source / (std::string(database::kDatabaseFile) + suffix);
      if (fs::exists(from)) fs::copy_file(from, d / from.filename());
    }
    std::mt19937_64 rng(7);
    std::string bytes(kImageBytes, '\0');
    for (int i = 0; i < kImages; ++i) {
      // Keeps the low 8 bits of each draw. The generator runs on from image to image, so no
      // picture repeats the last, while the fixed seed gives the same files at each build.
      for (auto& b : bytes) b = static_cast<char>(rng());
      // Spreads the images over folders 1 to 1000, three in each: images 0, 1000 and 2000 share
      // folder 1.
      fs::path p = d / "lw_assets/images" / std::to_string(i % 1000 + 1) / fmt::format("img-{}.png", i);
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << bytes;
    }
    for (int i = 0; i < 20; ++i) {
      fs::create_directories(d / "pdfs");
      fs::create_directories(d / "sources");
      // One letter repeated, so unlike the images these files compress almost to nothing.
      std::ofstream(d / "pdfs" / fmt::format("{}.pdf", i)) << std::string(200 * 1024, static_cast<char>('a' + i));
      std::ofstream(d / "sources" / fmt::format("{}.docx", i)) << std::string(100 * 1024, static_cast<char>('b' + i));
    }
    std::ofstream(d / "settings.json") << R"({"lightTheme": "light-warm"})";
    // Must stay the last write, since its presence declares everything above complete.
    std::ofstream(d / "ready") << "";
    return d;
  }();
  return dir;
}

struct Run {
  double seconds = 0;
  double peak_rss_mb = 0;
  // The raw value from wait4: 0 only for a normal exit with code 0, while exit code 1 shows up as
  // 256.
  int status = 0;
};

// Runs `body` in a child process; its wall time and peak RSS.
Run in_child(const std::function<int()>& body) {
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) fail("fork failed");
  // _exit skips the exit handlers, static destructors and buffered output inherited from the
  // parent. The body's own objects are already gone, as it has returned by then. Only the exit
  // code comes back, so bodies report success as 0.
  if (pid == 0) ::_exit(body());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // Linux gives ru_maxrss in KiB, so 204800 becomes 200.
  r.peak_rss_mb = usage.ru_maxrss / 1024.0;
  r.status = status;
  return r;
}

// Runs an outside program under the same measurement as our own code. The directory change happens
// in the child and leaves the parent's alone. execvp returns only on failure; 126 and 127 follow
// the shell's convention for a command that cannot run or is not found.
Run program(const std::vector<std::string>& args, const fs::path& cwd) {
  return in_child([&] {
    if (::chdir(cwd.c_str()) != 0) return 126;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    return 127;
  });
}

// Must be called once per iteration, since manual timing takes the time from here. The counters
// are overwritten each time, so they show the last iteration. The rate refers to the bytes the
// caller passes, here the unpacked files and not the archive.
void report(benchmark::State& state, const Run& r, std::uint64_t bytes) {
  if (r.status != 0) state.SkipWithError("the run failed");
  state.SetIterationTime(r.seconds);
  state.counters["peak_rss_mb"] = r.peak_rss_mb;
  state.counters["MB_per_s"] = bytes / 1e6 / r.seconds;
}

std::uint64_t tree_bytes(const fs::path& d) {
  std::uint64_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(d))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// Empties the directory at each call, so a second call with the same name destroys what the first
// one's user left there. Each user needs a name of its own.
fs::path scratch(const std::string& name) {
  fs::path p = bench_data_root() / "sync-scratch" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::unique_ptr<AppState> open_state(const fs::path& dir) {
  auto conn = database::open_app_database(dir);
  if (!conn) fail(conn.error().text());
  return std::make_unique<AppState>(std::move(*conn), dir);
}

// Exported once per process, on first use and outside any timing. Import and unzip both read this
// archive, which makes their times comparable.
const fs::path& our_snapshot() {
  static const fs::path zip = [] {
    fs::path out = scratch("snapshot") / "snap.zip";
    auto st = open_state(library_with_images());
    auto guard = services::sync::RunGuard::acquire(*st);
    auto r = services::sync::export_to_file(*st, {true, true, true, true, true}, "1.0.0", out);
    if (!r) fail(r.error().text());
    return out;
  }();
  return zip;
}

void BM_SnapshotExport(benchmark::State& state) {
  // Fetched before the loop, so that building the library is not part of a run. Opening it happens
  // in the child and is.
  const fs::path& lib = library_with_images();
  const fs::path out = scratch("export") / "snap.zip";
  for (auto _ : state) {
    Run r = in_child([&] {
      auto st = open_state(lib);
      auto guard = services::sync::RunGuard::acquire(*st);
      return services::sync::export_to_file(*st, {true, true, true, true, true}, "1.0.0", out) ? 0 : 1;
    });
    report(state, r, tree_bytes(lib));
    state.counters["archive_mb"] = fs::file_size(out) / 1e6;
  }
}
// With manual time, only the child's seconds count; sizing the trees and preparing directories in
// the parent do not.
BENCHMARK(BM_SnapshotExport)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InfoZipZip(benchmark::State& state) {
  const fs::path& lib = library_with_images();
  const fs::path out = scratch("infozip") / "snap.zip";
  for (auto _ : state) {
    // zip updates an archive that already exists, so without this the later iterations would
    // measure an update instead of a full build.
    fs::remove(out);
    Run r = program({"zip", "-q", "-6", "-r", out.string(), "app.db", "lw_assets", "pdfs", "sources", "settings.json"},
                    lib);
    report(state, r, tree_bytes(lib));
    state.counters["archive_mb"] = fs::file_size(out) / 1e6;
  }
}
BENCHMARK(BM_InfoZipZip)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SnapshotImport(benchmark::State& state) {
  const fs::path& zip = our_snapshot();
  for (auto _ : state) {
    const fs::path target = scratch("import");
    // The returned state is destroyed at the end of this statement, which closes the database
    // before the fork; an SQLite connection must not be carried into a child. Creating the schema
    // also stays out of the measured time.
    open_state(target);  // a fresh library to import into
    Run r = in_child([&] {
      auto st = open_state(target);
      auto guard = services::sync::RunGuard::acquire(*st);
      auto done = services::sync::import_snapshot(*st, zip, true);
      if (!done) std::fprintf(stderr, "%s\n", done.error().text().c_str());
      return done ? 0 : 1;
    });
    report(state, r, tree_bytes(library_with_images()));
  }
}
BENCHMARK(BM_SnapshotImport)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InfoZipUnzip(benchmark::State& state) {
  const fs::path& zip = our_snapshot();
  for (auto _ : state) {
    const fs::path target = scratch("unzip");
    // -o overwrites without asking, so the run can never stop at a prompt.
    Run r = program({"unzip", "-q", "-o", zip.string(), "-d", target.string()}, target);
    report(state, r, tree_bytes(library_with_images()));
  }
}
BENCHMARK(BM_InfoZipUnzip)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// lighttpd through the tests' script, for the life of the benchmark.
struct Server {
  pid_t pid = -1;
  std::string url;
  // Starts the script with its standard output on a pipe and waits for the first line, which is
  // the server's address. The constructor thus returns only once the script has printed it.
  Server() {
    const fs::path root = scratch("webdav");
    int out[2];
    if (::pipe(out) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = (lorewell::testing::source_dir() / "tests/support/webdav-server.sh").string();
    std::vector<std::string> args = {"bash", script, root.string(), "bench", "bench-pw"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), environ) != 0) fail("cannot start lighttpd");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now. Otherwise read could never report the end of the
    // pipe, and a script that died without a line would block this loop forever.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') url += c;
    ::close(out[0]);
    fs::create_directories(root / "docroot" / "dav");
    // Appended without a separator, so the printed address has to end in a slash.
    url += "dav";
  }
  // Waiting after the signal reaps the script's process, so it does not linger as a zombie.
  ~Server() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

void BM_PushThroughLighttpd(benchmark::State& state) {
  // Lives until the function returns, because the pull after the loop still needs the pushed
  // snapshot.
  Server server;
  const fs::path& lib = library_with_images();
  for (auto _ : state) {
    Run r = in_child([&] {
      auto st = open_state(lib);
      auto guard = services::sync::RunGuard::acquire(*st);
      auto done =
          services::sync::push_snapshot(*st, {true, true, true, true, true}, "1.0.0", server.url, "bench", "bench-pw");
      if (!done) std::fprintf(stderr, "%s\n", done.error().text().c_str());
      return done ? 0 : 1;
    });
    report(state, r, tree_bytes(lib));
  }
  // The pull of what was pushed: download and import into a fresh library.
  const fs::path target = scratch("pull");
  // Creates and closes the empty library before the fork, as in the import benchmark.
  open_state(target);
  Run pull = in_child([&] {
    auto st = open_state(target);
    auto file = services::sync::TempFile::create(target, ".sync-tmp-download-", ".zip");
    services::webdav::WebDavClient client(server.url, "bench", "bench-pw");
    // Stops at the first step that fails. The file is closed first because the client gets only
    // its path.
    if (!file || !file->close() || !client.download_snapshot(services::webdav::own_snapshot_name(), file->path()))
      return 1;
    auto guard = services::sync::RunGuard::acquire(*st);
    return services::sync::import_snapshot(*st, file->path(), true) ? 0 : 1;
  });
  // The pull runs once, after the timed loop, so it appears as separate counters and not in the
  // reported time.
  state.counters["pull_s"] = pull.seconds;
  state.counters["pull_peak_rss_mb"] = pull.peak_rss_mb;
  if (pull.status != 0) state.SkipWithError("the pull failed");
}
BENCHMARK(BM_PushThroughLighttpd)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lorewell::bench
