// Imports killed with SIGKILL in a child process, at every step of the commit in turn and at random
// moments, then the start-up recovery on the same folder: the library is wholly the old one or
// wholly the new one, nothing of the import is left over, and the history says what happened.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "database/schema.hpp"
#include "database/sync_history.hpp"
#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_journal.hpp"
#include "services/webdav.hpp"
#include "support/sync_library.hpp"
#include "support/webdav_server.hpp"

namespace lorewell::services::sync {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr SyncScope kAll{true, true, true, true, true};

int g_kill_at = 0;
int g_reached = 0;
void kill_at_step(std::string_view) {
  if (++g_reached == g_kill_at) ::raise(SIGKILL);
}

// What start-up finds: every file but the database's own, and the notes.
struct Library {
  std::map<std::string, std::string> files;
  std::string notes;
  bool operator==(const Library&) const = default;
};

Library library_of(const fs::path& dir) {
  Library out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).generic_string();
    // The substring index beside it is made again from the notes at every open.
    if (rel == "app.db" || rel == "app.db-wal" || rel == "app.db-shm" || rel.starts_with("app.db-search")) continue;
    // The safety copies are looked at on their own.
    if (rel == "backups" || rel.starts_with("backups/")) continue;
    out.files[rel] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  }
  auto conn = sqlite::Connection::open(dir / "app.db", SQLITE_OPEN_READONLY);
  EXPECT_TRUE(conn);
  if (!conn) return out;
  auto titles = conn->query_list("SELECT title FROM notes ORDER BY id",
                                 [](const sqlite::Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(titles);
  for (const auto& t : *titles) out.notes += t + "\n";
  return out;
}

// Runs `job` in a child process, killed after `kill_after` when given; true when it died of SIGKILL.
template <class F>
bool in_child(F job, std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = job();
    ::_exit(code);
  }
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The import as the command runs it: its history row, the import, the row finished.
int import_in_child(const fs::path& dir, const fs::path& zip, bool overwrite) {
  auto st = testing::make_state(dir);
  auto guard = RunGuard::acquire(*st);
  auto row = start_history(*st, "import");
  if (!row) return 2;
  auto outcome = import_snapshot(*st, zip, overwrite, {}, *row);
  finish_import_run(*st, *row, outcome);
  return outcome ? 0 : 1;
}

// Start-up on `dir`, as the program does it before anything else opens the library.
void start_up(const fs::path& dir) {
  Recovery recovery = recover_interrupted(dir);
  auto conn = database::open_app_database(dir);
  ASSERT_TRUE(conn) << conn.error().text();
  record_recovery(*conn, recovery);
}

// The note titles of each finished safety copy, as library_of lists them; and whether an
// unfinished one is left.
struct Copies {
  std::vector<std::string> notes;
  bool unfinished = false;
};

Copies copies_in(const fs::path& dir) {
  Copies out;
  std::error_code ec;
  for (fs::directory_iterator it(dir / "backups", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".sync-tmp")) {
      out.unfinished = true;
      continue;
    }
    auto reader = ZipReader::open(it->path());
    EXPECT_TRUE(reader) << name;
    if (!reader) continue;
    const fs::path db = dir / ".copy-check.db";
    ZipEntry e;
    while (reader->next(e).value_or(false)) {
      if (e.name != "app.db") continue;
      std::string bytes;
      EXPECT_TRUE(reader->read_data(
          [&](const char* d, std::size_t n) -> Result<void> {
            bytes.append(d, n);
            return {};
          },
          1ull << 30));
      write_file(db, bytes);
    }
    {
      auto conn = sqlite::Connection::open(db, SQLITE_OPEN_READONLY);
      EXPECT_TRUE(conn) << name;
      if (!conn) continue;
      auto titles = conn->query_list("SELECT title FROM notes ORDER BY id",
                                     [](const sqlite::Row& r) { return r.get<std::string>(0); });
      std::string notes;
      for (const auto& t : titles.value_or(std::vector<std::string>{})) notes += t + "\n";
      out.notes.push_back(notes);
    }
    fs::remove(db, ec);
  }
  return out;
}

void copy_library(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

class SyncCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    // B receives A's snapshot; A's files have B's names, so merge keeps B's and overwrite takes A's.
    auto b = testing::make_state(old_lib.path());
    testing::populate(*b, "B");
    auto a = testing::make_state(peer.path());
    testing::populate(*a, "A");
    write_file(peer / "lw_assets/images/3/c.png", "A-png-c");
    write_file(peer / "sources/9/extra.md", "A-extra");
    for (int i = 0; i < extra_images; ++i) write_file(peer / fmt::format("lw_assets/images/4/{}.png", i), "x");
    auto guard = RunGuard::acquire(*a);
    ASSERT_TRUE(export_to_file(*a, kAll, "1.0.0", zip));
    b.reset();
    before = library_of(old_lib.path());
    for (bool overwrite : {false, true}) {
      copy_library(old_lib.path(), run_dir);
      ASSERT_FALSE(in_child([&] { return import_in_child(run_dir, zip, overwrite); }));
      start_up(run_dir);
      after[overwrite] = library_of(run_dir);
    }
    ASSERT_NE(after[true], before);
    ASSERT_NE(after[false], before);
  }

  // After start-up: intact, one side whole, and a finished history row that says which.
  void expect_one_side(bool overwrite, const std::string& what) {
    start_up(run_dir);
    auto conn = sqlite::Connection::open(run_dir / "app.db", SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn);
    auto check = conn->query_row("PRAGMA integrity_check", [](const sqlite::Row& r) { return r.get<std::string>(0); });
    EXPECT_EQ(check.value_or("?"), "ok") << what;
    const Library now = library_of(run_dir);
    const bool old_side = now == before;
    EXPECT_TRUE(old_side || now == after[overwrite]) << what;
    auto row = conn->query_row(
        "SELECT COUNT(*), SUM(finished_at IS NULL), MAX(success) FROM sync_history WHERE direction = 'import'",
        [](const sqlite::Row& r) -> sqlite::Result<std::tuple<std::int64_t, std::int64_t, std::int64_t>> {
          return std::tuple{*r.get<std::int64_t>(0), r.get<std::int64_t>(1).value_or(0),
                            r.get<std::int64_t>(2).value_or(0)};
        });
    ASSERT_TRUE(row) << what;
    auto [rows, running, succeeded] = *row;
    EXPECT_EQ(running, 0) << what;
    // A library replaced has its copy of the one before; no half-written copy outlives start-up.
    const Copies copies = copies_in(run_dir);
    EXPECT_FALSE(copies.unfinished) << what;
    EXPECT_LE(copies.notes.size(), 1u) << what;
    for (const auto& notes : copies.notes) EXPECT_EQ(notes, before.notes) << what;
    if (!old_side) {
      EXPECT_EQ(copies.notes.size(), 1u) << what;
    }
    if (old_side) {
      // Killed before the child's first write, there is no row at all.
      EXPECT_LE(rows, 1) << what;
      EXPECT_EQ(succeeded, 0) << what;
    } else {
      EXPECT_EQ(rows, 1) << what;
      EXPECT_EQ(succeeded, 1) << what;
    }
  }

  int extra_images = 0;
  testing::TempDir old_lib, peer, work;
  const fs::path zip = work / "snap.zip";
  const fs::path run_dir = work / "run";
  Library before;
  std::map<bool, Library> after;
};

TEST_F(SyncCrash, KilledAtEachStepOfTheCommit) {
  for (bool overwrite : {false, true}) {
    int steps = 0;
    for (int k = 1;; ++k) {
      copy_library(old_lib.path(), run_dir);
      const bool killed = in_child([&] {
        g_kill_at = k;
        step_hook = kill_at_step;
        return import_in_child(run_dir, zip, overwrite);
      });
      if (!killed) break;
      steps = k;
      expect_one_side(overwrite, fmt::format("{} killed at step {}", overwrite ? "overwrite" : "merge", k));
      if (::testing::Test::HasFailure()) return;
    }
    // The journal, the moves and the swap's own steps were all reached.
    EXPECT_GE(steps, 6) << overwrite;
  }
}

class SyncCrashLarger : public SyncCrash {
 protected:
  void SetUp() override {
    extra_images = 60;
    SyncCrash::SetUp();
  }
};

TEST_F(SyncCrashLarger, KilledAtRandomMoments) {
  copy_library(old_lib.path(), run_dir);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_FALSE(in_child([&] { return import_in_child(run_dir, zip, true); }));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::mt19937 rng(20261216);
  int old_side = 0;
  for (int i = 0; i < 30; ++i) {
    const bool overwrite = i % 2 == 0;
    copy_library(old_lib.path(), run_dir);
    const auto at = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, span.count())(rng));
    in_child([&] { return import_in_child(run_dir, zip, overwrite); }, at);
    expect_one_side(overwrite, fmt::format("run {} killed after {} us", i, at.count()));
    if (::testing::Test::HasFailure()) return;
    old_side += library_of(run_dir) == before;
  }
  RecordProperty("old_side", old_side);
}

// A push killed with its snapshot written, and one killed once the server had it: start-up
// removes the file and finishes the row, as interrupted or as done.
TEST(SyncCrashPush, KilledPushLeavesNothingAndSaysWhatHappened) {
  testing::WebDavServer server{std::pair<std::string, std::string>{"u", "p"}};
  const std::string folder = server.folder("dav");
  struct Case {
    const char* step;
    bool uploaded;
  };
  for (const Case c : {Case{"exported", false}, Case{"uploaded", true}}) {
    testing::TempDir dir;
    testing::populate(*testing::make_state(dir.path()), "B");
    static const char* kill_step;
    kill_step = c.step;
    const bool killed = in_child([&] {
      auto st = testing::make_state(dir.path());
      auto guard = RunGuard::acquire(*st);
      auto row = start_history(*st, "push");
      step_hook = [](std::string_view step) {
        if (step == kill_step) ::raise(SIGKILL);
      };
      return push_snapshot(*st, kAll, "1.0.0", folder, "u", "p") ? 0 : 1;
    });
    ASSERT_TRUE(killed) << c.step;
    bool left = false;
    for (auto& e : fs::directory_iterator(dir.path()))
      left |= e.path().filename().string().starts_with(".sync-tmp-push-");
    ASSERT_TRUE(left) << c.step;
    start_up(dir.path());
    for (auto& e : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".sync-tmp"));
    EXPECT_EQ(fs::exists(server.docroot() / "dav" / webdav::own_snapshot_name()), c.uploaded) << c.step;
    auto st = testing::make_state(dir.path());
    auto rows = *database::list_sync_history(st->db, -1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].direction, "push");
    EXPECT_EQ(rows[0].success, c.uploaded) << c.step;
    EXPECT_TRUE(rows[0].finished_at.has_value());
    if (c.uploaded) {
      EXPECT_EQ(rows[0].error, std::nullopt);
      EXPECT_EQ(json::parse(rows[0].stats_json).value_or(Json())["notesCount"], 2) << rows[0].stats_json;
    } else {
      EXPECT_EQ(rows[0].error, std::optional<std::string>("同步被中断：程序在运行中退出"));
    }
    fs::remove(server.docroot() / "dav" / webdav::own_snapshot_name());
  }
}

// An export killed while it writes leaves its unfinished file beside the target, outside the data
// folder; the next start-up removes it, and only it.
TEST(SyncCrashExport, KilledExportLeavesNoPartFileAfterStartUp) {
  testing::TempDir dir, out;
  testing::populate(*testing::make_state(dir.path()), "B");
  write_file(out / ".lw-export-mine.part", "not the program's run");
  const bool killed = in_child([&] {
    auto st = testing::make_state(dir.path());
    auto guard = RunGuard::acquire(*st);
    step_hook = [](std::string_view step) {
      if (step == "export-recorded") ::raise(SIGKILL);
    };
    return export_to_file(*st, kAll, "1.0.0", out / "snap.zip") ? 0 : 1;
  });
  ASSERT_TRUE(killed);
  auto parts = [&] {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_EQ(parts().size(), 2u);
  start_up(dir.path());
  // A file of that name that no record points at is not the program's to remove.
  EXPECT_EQ(parts(), std::vector<std::string>{".lw-export-mine.part"});
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".sync-tmp"));
}

// A journal is read back as written, paths that are not UTF-8 included; one that points outside
// the data directory or is cut short is not acted on.
TEST(SyncJournal, RoundTripAndDamage) {
  testing::TempDir dir;
  CommitPlan plan{"pull", 7, "2026-01-02 03:04:05", R"({"notesCount":1})"};
  plan.steps.push_back({CommitStep::Kind::MakeDir, "lw_assets/new"});
  plan.steps.push_back({CommitStep::Kind::Move, "pdfs", std::nullopt, "app.db.import-x/old/pdfs"});
  plan.steps.push_back(
      {CommitStep::Kind::Move, "sources/\xff.md", "app.db.import-x/new/sources/\xff.md", std::nullopt});
  plan.database = true;
  plan.database_inode = 1234;
  ASSERT_TRUE(write_journal(dir.path(), plan));
  auto back = read_journal(dir.path());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->direction, "pull");
  EXPECT_EQ(back->history_id, 7);
  EXPECT_EQ(back->database_inode, 1234u);
  ASSERT_EQ(back->steps.size(), 3u);
  EXPECT_EQ(back->steps[1].backup, std::optional<fs::path>("app.db.import-x/old/pdfs"));
  EXPECT_EQ(back->steps[2].target, fs::path("sources/\xff.md"));

  const std::string text = read_file(dir / "journal.json");
  for (const std::string& damaged :
       std::vector<std::string>{text.substr(0, text.size() / 2),
                                // "../x" in hex
                                R"({"direction":"import","historyId":1,"startedAt":"","stats":"{}","database":false,)"
                                R"("databaseInode":0,"committed":false,"steps":[["mkdir","2e2e2f78"]]})"}) {
    write_file(dir / "journal.json", damaged);
    EXPECT_FALSE(read_journal(dir.path())) << damaged;
  }
}

// Power lost after the swap reached the disk but before some of the moves did: start-up finds the
// new database and does those moves again, each from wherever it had got to.
TEST(SyncRecovery, AfterTheSwapTheMovesTheDiskLostAreDoneAgain) {
  testing::TempDir dir;
  const fs::path s = dir / "app.db.import-cccccc";
  testing::make_database(dir.path(), "INSERT INTO notes (title, content) VALUES ('new library', '')");
  write_file(dir / "lw_assets/images/1/old.png", "old");  // not set aside yet
  write_file(s / "new/lw_assets/images/1/new.png", "new");
  write_file(s / "old/pdfs/1.pdf", "old");  // set aside, the new one not moved in
  write_file(s / "new/pdfs/2.pdf", "new");
  write_file(dir / "sources/1.docx", "old");            // to be emptied
  write_file(s / "new/settings.json", "{\"new\": 1}");  // a path the library did not have
  struct stat st {};
  ASSERT_EQ(::stat((dir / "app.db").c_str(), &st), 0);
  CommitPlan plan{"pull", 3, "2026-01-02 03:04:05", "{}"};
  plan.steps = {{CommitStep::Kind::Move, "lw_assets", s.filename() / "new/lw_assets", s.filename() / "old/lw_assets"},
                {CommitStep::Kind::Move, "pdfs", s.filename() / "new/pdfs", s.filename() / "old/pdfs"},
                {CommitStep::Kind::Move, "sources", std::nullopt, s.filename() / "old/sources"},
                {CommitStep::Kind::Move, "settings.json", s.filename() / "new/settings.json", std::nullopt},
                {CommitStep::Kind::MakeDir, "made"}};
  plan.database = true;
  plan.database_inode = static_cast<std::uint64_t>(st.st_ino);
  ASSERT_TRUE(write_journal(s, plan));

  Recovery r = recover_interrupted(dir.path());
  ASSERT_EQ(r.runs.size(), 1u);
  EXPECT_TRUE(r.runs[0].completed);
  EXPECT_FALSE(fs::exists(s));
  EXPECT_EQ(read_file(dir / "lw_assets/images/1/new.png"), "new");
  EXPECT_FALSE(fs::exists(dir / "lw_assets/images/1/old.png"));
  EXPECT_EQ(read_file(dir / "pdfs/2.pdf"), "new");
  EXPECT_FALSE(fs::exists(dir / "pdfs/1.pdf"));
  EXPECT_TRUE(fs::is_directory(dir / "sources"));
  EXPECT_TRUE(fs::is_empty(dir / "sources"));
  EXPECT_EQ(read_file(dir / "settings.json"), "{\"new\": 1}");
  EXPECT_TRUE(fs::is_directory(dir / "made"));
}

// Start-up keeps a staging folder whose journal it cannot read, removes one without a journal,
// and sweeps what killed pushes, pulls and exports left.
TEST(SyncRecovery, KeepsWhatItCannotReadAndSweepsTemporaries) {
  testing::TempDir dir;
  write_file(dir / "app.db.import-aaaaaa/journal.json", "{");
  write_file(dir / "app.db.import-aaaaaa/old/pdfs/1.pdf", "old");
  write_file(dir / "app.db.import-bbbbbb/new/x", "staged");
  write_file(dir / ".sync-tmp-push-0123456789abcdef.zip", "zip");
  write_file(dir / ".sync-tmp-app.db", "copy");
  write_file(dir / "notes.sync-tmp-keep", "user's");
  Recovery r = recover_interrupted(dir.path());
  EXPECT_TRUE(r.runs.empty());
  EXPECT_EQ(read_file(dir / "app.db.import-aaaaaa/old/pdfs/1.pdf"), "old");
  EXPECT_FALSE(fs::exists(dir / "app.db.import-bbbbbb"));
  EXPECT_FALSE(fs::exists(dir / ".sync-tmp-push-0123456789abcdef.zip"));
  EXPECT_FALSE(fs::exists(dir / ".sync-tmp-app.db"));
  EXPECT_TRUE(fs::exists(dir / "notes.sync-tmp-keep"));
}

}  // namespace
}  // namespace lorewell::services::sync
