/*
 * Drives the sync commands by name with JSON arguments and checks three things after each: the
 * reply, the sync_history rows and the files left behind. Fixtures build on one another: the base
 * one calls commands and reads the history, one adds a populated library and a directory for
 * snapshot files, and another adds a WebDAV server with a login. A test that needs to act in the
 * middle of a run starts the command without waiting, holds it at a named step, makes other calls
 * and then releases it. Expected values often depend on rows, notes or requests left by earlier
 * steps of the same test, so the order of statements matters.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "database/sync_history.hpp"
#include "services/crypto.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_fetch.hpp"
#include "services/sync_journal.hpp"
#include "services/webdav.hpp"
#include "support/app_fixture.hpp"
#include "support/command_driver.hpp"
#include "support/http_stub.hpp"
#include "support/sync_library.hpp"
#include "support/webdav_server.hpp"

namespace lorewell::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Pasted unquoted into argument templates as the value of "scope". fmt does not read braces inside
// an inserted argument, so only the braces of the template itself have to be doubled.
constexpr std::string_view kAllScope = R"({"notes":true,"images":true,"pdfs":true,"sources":true,"settings":true})";

// Holds the sync runs at one named step until the test lets them go (or a minute passes).
class PauseAt {
 public:
  // The hook is a static function without captures, so everything it needs is static too, and only
  // one PauseAt may live at a time. The flags are reset before the hook is installed; otherwise a
  // release left over from an earlier instance would let the next run straight through.
  explicit PauseAt(std::string_view step) {
    std::lock_guard lock(mutex_);
    step_ = step;
    reached_ = released_ = false;
    services::sync::step_hook = &hook;
  }
  // REQUIRES: the paused run has ended.
  ~PauseAt() {
    // Releasing before the hook is removed wakes a run still held at the step, which would
    // otherwise sit there for the rest of its minute.
    release();
    services::sync::step_hook = nullptr;
  }
  // Returns false if no run came to the step within a minute. The predicate also covers a run that
  // got there before this call, whose notification nobody was waiting for.
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [] { return reached_; });
  }
  // The flag stays set, so a run that comes to the same step again after this passes without
  // stopping.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  // Called on the thread of the run. Steps other than the chosen one return at once. While it
  // waits, wait_for gives up the mutex, which is what lets wait_reached() and release() take it.
  // If nobody releases it, the run goes on after a minute instead of hanging the test program.
  static void hook(std::string_view step) {
    std::unique_lock lock(mutex_);
    if (step != step_) return;
    reached_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::minutes(1), [] { return released_; });
  }
  static inline std::mutex mutex_;
  // Serves both directions, the test waiting for reached_ and the run waiting for released_, so
  // notifications go to all waiters and each one checks its own flag.
  static inline std::condition_variable cv_;
  static inline std::string step_;
  static inline bool reached_ = false, released_ = false;
};

// Base of the fixtures here. Tests that need notes in the library call populate themselves or use
// a derived fixture.
class SyncCommands : public testing::CommandDriver {
 protected:
  // Reads the rows from the database and not through sync_list_history, so a check of what a run
  // recorded does not depend on that command. The limit -1 asks for all rows.
  std::vector<SyncHistoryItem> history() { return *database::list_sync_history(state->db, -1); }
  // Gives the path as a JSON string with its quotes and escapes, so templates must not put quotes
  // around it.
  std::string arg(const fs::path& p) { return Json(p.string()).dump(); }
  // Hands the call to the handler as the shell does and returns at once with its coming reply.
  std::future<Reply> start(std::string_view command, const std::string& args) {
    // A std::promise cannot be copied and has to outlive this function, so the callback holds it
    // through a shared pointer. The callback may run only once: a second set_value would throw.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto reply = promise->get_future();
    Call c{std::string(command), *json::parse(args, 2), [promise](Reply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(invoke_handler(app, std::move(c)));
    return reply;
  }
};

// Calls each sync command with empty arguments. Complaints about missing arguments are fine here;
// what fails is a command no handler takes or an error that begins with "Command ".
// sync_note_links shares the prefix but is left out of the count.
TEST_F(SyncCommands, AllFifteenAreBuilt) {
  int sync = 0;
  for (std::string_view name : kCommandNames) {
    if (!name.starts_with("sync_") || name == "sync_note_links") continue;
    ++sync;
    auto r = call(name, "{}");
    EXPECT_TRUE(r.taken) << name;
    EXPECT_FALSE(r.error().starts_with("Command ")) << name << ": " << r.error();
  }
  // The total catches what the loop cannot: a command dropped from kCommandNames would simply not
  // be visited. Adding a sync_ command means raising this number.
  EXPECT_EQ(sync, 15);
}

// What counts as stored: an empty password does, and user names are told apart by case, so "Alice"
// does not find the row of "alice".
TEST_F(SyncCommands, StoredPasswords) {
  EXPECT_EQ(ok("sync_has_webdav_password", R"({"username":"alice"})"), false);
  EXPECT_TRUE(ok("sync_save_webdav_password", R"({"username":"alice","password":""})").is_null());
  EXPECT_EQ(ok("sync_has_webdav_password", R"({"username":"alice"})"), true);
  EXPECT_EQ(ok("sync_has_webdav_password", R"({"username":"Alice"})"), false);
  exec("INSERT INTO app_config (key, value) VALUES ('sync.webdav_pw_enc.bob', 'not base64 !')");
  // Bob has a row whose value cannot be decoded. That is reported as an error and not as false,
  // which would look the same as having no password.
  EXPECT_TRUE(fails("sync_has_webdav_password", R"({"username":"bob"})").starts_with("密文 base64 解析失败: "));
  EXPECT_TRUE(ok("sync_delete_webdav_password", R"({"username":"bob"})").is_null());
  // Deleting a password that was never stored succeeds, so callers need not ask first.
  EXPECT_TRUE(ok("sync_delete_webdav_password", R"({"username":"nobody"})").is_null());
  EXPECT_EQ(ok("sync_has_webdav_password", R"({"username":"bob"})"), false);
  EXPECT_TRUE(fails("sync_save_webdav_password", R"({"username":"alice"})").starts_with("invalid args `password`"));
}

// Password rows sit in app_config beside ordinary settings, under the prefix sync.webdav_pw_enc.
// followed by the user name. The general configuration commands must neither show nor change them,
// while a neighbour such as sync.webdav_url stays reachable.
TEST_F(SyncCommands, ConfigurationCommandsLeavePasswordRowsAlone) {
  ok("sync_save_webdav_password", R"({"username":"alice","password":"pw"})");
  ok("set_config", R"({"key":"sync.webdav_url","value":"https://dav.example/x"})");
  // The first dereference takes the value out of the result, the second out of the optional, which
  // is empty when the key has no row.
  const std::string envelope = **database::get_config_value(state->db, "sync.webdav_pw_enc.alice");
  for (const auto& row : ok("get_all_config"))
    EXPECT_FALSE(row["key"].get<std::string>().starts_with("sync.webdav_pw_enc."));
  EXPECT_EQ(ok("get_config", R"({"key":"sync.webdav_url"})"), "https://dav.example/x");
  EXPECT_EQ(fails("get_config", R"({"key":"sync.webdav_pw_enc.alice"})"),
            "未找到: 配置项 'sync.webdav_pw_enc.alice' 不存在");
  EXPECT_TRUE(fails("set_config", R"({"key":"sync.webdav_pw_enc.alice","value":"x"})").starts_with("参数无效: "));
  // Eve has no row yet. The refusal goes by the key's prefix and not by whether a row exists, so
  // set_config cannot create a password row either.
  EXPECT_TRUE(fails("set_config", R"({"key":"sync.webdav_pw_enc.eve","value":"x"})").starts_with("参数无效: "));
  EXPECT_TRUE(fails("delete_config", R"({"key":"sync.webdav_pw_enc.alice"})").starts_with("参数无效: "));
  // Read from the database, since get_config denies that the row exists and could not show whether
  // the refused calls had changed it.
  EXPECT_EQ(**database::get_config_value(state->db, "sync.webdav_pw_enc.alice"), envelope);
  EXPECT_FALSE(database::get_config_value(state->db, "sync.webdav_pw_enc.eve")->has_value());
  EXPECT_EQ(ok("sync_has_webdav_password", R"({"username":"alice"})"), true);
}

// Covers the default limit, the special limits and the order. With 25 finished rows and one
// running there are 26, more than the 20 listed by default.
TEST_F(SyncCommands, HistoryListing) {
  for (int i = 0; i < 25; ++i)
    exec(
        fmt::format("INSERT INTO sync_history (direction, started_at, finished_at, success, stats_json) VALUES "
                    "('export', '2024-01-01 10:00:{:02}', '2024-01-01 10:01:00', 1, '{{}}')",
                    i));
  // This row starts now, later than the 2024 rows, so it must come first; the row made with i =
  // 24, at 10:00:24, comes second.
  auto running = database::insert_sync_history(state->db, "push");
  ASSERT_TRUE(running);
  Json all = ok("sync_list_history");
  ASSERT_EQ(all.size(), 20u);
  // Comparing the dumped text pins the order of the keys and the explicit nulls of an unfinished
  // run as well as the values. The start time depends on the clock, so it is copied from the
  // answer.
  EXPECT_EQ(all[0].dump(), fmt::format(R"({{"id":{},"direction":"push","startedAt":"{}","finishedAt":null,)"
                                       R"("success":false,"error":null,"statsJson":"{{}}"}})",
                                       *running, all[0]["startedAt"].get<std::string>()));
  EXPECT_EQ(all[1]["startedAt"], "2024-01-01 10:00:24");
  EXPECT_EQ(ok("sync_list_history", R"({"limit":null})").size(), 20u);
  // Zero means an empty list, not "no limit"; that is what -1 is for. A null limit acts like a
  // missing one and gives 20.
  EXPECT_EQ(ok("sync_list_history", R"({"limit":0})").size(), 0u);
  EXPECT_EQ(ok("sync_list_history", R"({"limit":-1})").size(), 26u);
  EXPECT_EQ(ok("sync_list_history", R"({"limit":3})").size(), 3u);
  EXPECT_TRUE(fails("sync_list_history", R"({"limit":"3"})").starts_with("invalid args `limit`"));

  // Runs started in the same second come newest first.
  exec("DELETE FROM sync_history");
  // All four share one start time, so only the order of insertion can separate them: export goes
  // in first and must come out last.
  for (const char* direction : {"export", "import", "push", "pull"})
    exec(
        fmt::format("INSERT INTO sync_history (direction, started_at, success, stats_json) VALUES "
                    "('{}', '2024-01-02 08:00:00', 1, '{{}}')",
                    direction));
  std::vector<std::string> order;
  for (const auto& item : ok("sync_list_history")) order.push_back(item["direction"]);
  EXPECT_EQ(order, (std::vector<std::string>{"pull", "push", "import", "export"}));
}

// Adds a library of two notes with settings, and a separate directory for snapshot files.
class SyncFileCommands : public SyncCommands {
 protected:
  // The base SetUp has to come first, because populate writes through the state it prepares.
  void SetUp() override {
    SyncCommands::SetUp();
    testing::populate(*state);
  }
  testing::TempDir out;
};

// Follows one snapshot file through export, reading its manifest and import. The steps build on
// each other: the failed export in the middle leaves a row that the final history must still hold.
TEST_F(SyncFileCommands, ExportThenImportWithTheirHistory) {
  // The page hears of each entry, in order, up to the total.
  auto expect_progress = [&](std::string_view run) {
    // Checks that the events count 1, 2, 3 and so on, and that each carries the final number as
    // its total: four events must read 1 to 4, all with total 4. Clearing them afterwards lets the
    // next run be counted from 1 again.
    auto told = events->payloads("sync:progress");
    ASSERT_FALSE(told.empty()) << run;
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i]["current"], i + 1) << run;
      EXPECT_EQ(told[i]["total"], told.size()) << run;
    }
    events->clear();
  };
  const fs::path zip = out / "snap.zip";
  Json result = ok("sync_export_to_file", fmt::format(R"({{"scope":{},"targetPath":{}}})", kAllScope, arg(zip)));
  expect_progress("export");
  EXPECT_EQ(result["stats"]["notesCount"], 2);
  // Nineteen characters is a time to the second with nothing after it, as in 2024-01-01T10:00:00,
  // where the character at index 10 is the T.
  EXPECT_EQ(result["finishedAt"].get<std::string>().size(), 19u);
  EXPECT_EQ(result["finishedAt"].get<std::string>()[10], 'T');
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].direction, "export");
  EXPECT_EQ(rows[0].stats_json, json::dump(result["stats"]));

  // Unwritable target: the same text in the answer and in the row.
  std::string err = fails("sync_export_to_file",
                          fmt::format(R"({{"scope":{},"targetPath":{}}})", kAllScope, arg(out / "missing" / "x.zip")));
  EXPECT_EQ(err, "IO 错误: No such file or directory (os error 2)");
  rows = history();
  // Found by its outcome and not by its position, since both exports can start within the same
  // second.
  auto failed = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return !r.success; });
  ASSERT_NE(failed, rows.end());
  EXPECT_EQ(failed->error, std::optional<std::string>(err));
  EXPECT_EQ(failed->stats_json, "{}");

  // What the confirmation names, read before the import.
  EXPECT_EQ(ok("sync_read_file_manifest", fmt::format(R"({{"sourcePath":{}}})", arg(zip)))["stats"], result["stats"]);
  // A file that exists but is no ZIP gets a parse error, while a missing one gets the plain IO
  // error, so the two can be told apart.
  write_file(out / "junk.zip", "junk");
  EXPECT_TRUE(fails("sync_read_file_manifest", fmt::format(R"({{"sourcePath":{}}})", arg(out / "junk.zip")))
                  .starts_with("解析 ZIP 失败: "));
  EXPECT_EQ(fails("sync_read_file_manifest", fmt::format(R"({{"sourcePath":{}}})", arg(out / "none.zip"))),
            "IO 错误: No such file or directory (os error 2)");

  // Changes after the export are undone by importing it; the settings store hears of the new file.
  exec("DELETE FROM notes");
  write_file(dir / "settings.json", "{\"lightTheme\":\"changed\"}");
  std::vector<fs::path> replaced;
  // Records each path the import reports as replaced. The comparison below wants exactly one
  // entry, so a second report of the same file would fail as well.
  app.services().file_replaced = [&](const fs::path& p) { replaced.push_back(p); };
  Json manifest = ok("sync_import_from_file", fmt::format(R"({{"sourcePath":{},"mode":"merge"}})", arg(zip)));
  expect_progress("import");
  EXPECT_EQ(manifest["stats"], result["stats"]);
  EXPECT_EQ(manifest.begin().key(), "schemaVersion");
  // The space after the colon matters: the file comes back as the snapshot held it, not parsed and
  // written out again.
  EXPECT_EQ(read_file(dir / "settings.json"), "{\"lightTheme\": \"A\"}");
  EXPECT_EQ(replaced, std::vector<fs::path>{dir / "settings.json"});
  // The new database holds the snapshot's row of the export that made it, finished, this
  // computer's rows (the failed export), once each, and the import.
  rows = history();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.direction == "export" && r.success; }),
            1);
  EXPECT_EQ(
      std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.direction == "export" && !r.success; }), 1);
  auto import_row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.direction == "import"; });
  ASSERT_NE(import_row, rows.end());
  EXPECT_TRUE(import_row->success);
  EXPECT_TRUE(import_row->finished_at.has_value());
  EXPECT_EQ(import_row->stats_json, json::dump(result["stats"]));
  EXPECT_EQ(ok("list_notes", R"({"query":{}})")["total"], 2);
}

// An import that fails before replacing anything leaves the current database in place, and that
// database must hold the finished, failed row.
TEST_F(SyncFileCommands, AFailedImportIsRecordedInTheDatabaseThatStays) {
  write_file(out / "bad.zip", "not a zip");
  EXPECT_TRUE(
      fails("sync_import_from_file", fmt::format(R"({{"sourcePath":{},"mode":"overwrite"}})", arg(out / "bad.zip")))
          .starts_with("解析 ZIP 失败: "));
  EXPECT_EQ(fails("sync_import_from_file", fmt::format(R"({{"sourcePath":{},"mode":"merge"}})", arg(out / "none.zip"))),
            "IO 错误: No such file or directory (os error 2)");
  auto rows = history();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.direction, "import");
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.finished_at.has_value());
  }
  // An unknown mode is turned down while the arguments are read, before a run begins, so the count
  // below stays at 2.
  EXPECT_TRUE(
      fails("sync_import_from_file", fmt::format(R"({{"sourcePath":{},"mode":"replace"}})", arg(out / "bad.zip")))
          .starts_with("invalid args `mode`"));
  EXPECT_EQ(history().size(), 2u);
}

// Holds the run lock as a running sync would. The command must answer at once instead of waiting,
// and it must do so before it writes a history row or creates the target file.
TEST_F(SyncFileCommands, OneSyncRunAtATime) {
  std::unique_lock busy(state->sync_run);
  EXPECT_EQ(
      fails("sync_export_to_file", fmt::format(R"({{"scope":{},"targetPath":{}}})", kAllScope, arg(out / "x.zip"))),
      "另一个同步任务正在进行，请稍后再试");
  EXPECT_TRUE(history().empty());
  EXPECT_FALSE(fs::exists(out / "x.zip"));
}

// A replace keeps the library it replaced, with every change made up to the swap, and the copy
// brings it back as an import of its own (which keeps a copy in turn).
TEST_F(SyncFileCommands, AnImportKeepsASafetyCopyThatBringsTheLibraryBack) {
  const fs::path zip = out / "snap.zip";
  ok("sync_export_to_file", fmt::format(R"({{"scope":{},"targetPath":{}}})", kAllScope, arg(zip)));
  // This note and the picture below are missing from snap.zip, so the overwrite removes both and
  // the safety copy is the only place left that has them.
  ok("create_note", R"({"input":{"title":"written after the export","content":"keep me"}})");
  write_file(dir / "lw_assets/images/7/late.png", "late picture");
  ok("sync_import_from_file", fmt::format(R"({{"sourcePath":{},"mode":"overwrite"}})", arg(zip)));
  EXPECT_EQ(ok("list_notes", R"({"query":{}})")["total"], 2);
  EXPECT_FALSE(fs::exists(dir / "lw_assets/images/7/late.png"));

  Json rows = ok("sync_list_history");
  auto import_row = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["direction"] == "import"; });
  ASSERT_NE(import_row, rows.end());
  ASSERT_TRUE(import_row->contains("safetyCopy"));
  const fs::path copy = (*import_row)["safetyCopy"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), dir / "backups");
  // Readable and writable by the owner alone, since the copy holds the whole library.
  EXPECT_EQ(testing::file_mode(copy), 0600u);
  // Rows of other directions leave the key out altogether; they do not carry it as null.
  for (const Json& r : rows) {
    if (r["direction"] == "import") continue;
    EXPECT_FALSE(r.contains("safetyCopy")) << r.dump();
  }

  ok("sync_import_from_file", fmt::format(R"({{"sourcePath":{},"mode":"overwrite"}})", arg(copy)));
  // Three notes: the two from populate and the one written after the export.
  EXPECT_EQ(ok("list_notes", R"({"query":{}})")["total"], 3);
  EXPECT_EQ(read_file(dir / "lw_assets/images/7/late.png"), "late picture");
  // Being a set, it counts distinct paths. Two imports must leave two files, so the second may not
  // reuse the name of the first even if both run within the same second.
  std::set<std::string> copies;
  for (const Json& r : ok("sync_list_history"))
    if (r.contains("safetyCopy")) copies.insert(r["safetyCopy"].get<std::string>());
  EXPECT_EQ(copies.size(), 2u);
  // The copies are this computer's alone: a snapshot never carries them.
  ok("sync_export_to_file", fmt::format(R"({{"scope":{},"targetPath":{}}})", kAllScope, arg(out / "again.zip")));
  // Looks at the entry names in the archive itself. next() gives a result holding false once the
  // entries are used up, and that ends the loop.
  auto reader = services::sync::ZipReader::open(out / "again.zip");
  ASSERT_TRUE(reader);
  services::sync::ZipEntry entry;
  while (*reader->next(entry)) EXPECT_FALSE(entry.name.starts_with("backups")) << entry.name;
}

TEST_F(SyncFileCommands, ChangesAreRefusedWhileTheLibraryIsBeingReplaced) {
  {
    // Takes the lock that a replace holds while it swaps the library. Each change must fail with
    // the fixed message and not wait: this thread keeps the lock until the block ends, so a
    // waiting command would never return.
    std::unique_lock replacing(state->library_writes);
    for (std::string_view call : {R"(create_note {"input":{"title":"t","content":"c"}})",
                                  R"(update_note {"id":1,"input":{"title":"t","content":"c"}})",
                                  R"(create_tag {"name":"x"})", R"(soft_delete_note {"id":1})"}) {
      // Each string is a command name, a space and its arguments, cut at the first space; later
      // spaces belong to the JSON.
      const auto space = call.find(' ');
      EXPECT_EQ(fails(call.substr(0, space), call.substr(space + 1)), kLibraryBeingReplaced) << call;
    }
    // Reading goes on.
    EXPECT_EQ(ok("list_notes", R"({"query":{}})")["total"], 2);
  }
  // With the lock gone the same call works, so the refusal leaves nothing behind.
  EXPECT_EQ(ok("create_note", R"({"input":{"title":"t","content":"c"}})")["title"], "t");
}

// A snapshot export or import runs beside the other commands: while one is held at a step, reads
// and writes answer; the import refuses writes only while it replaces the library.
TEST_F(SyncFileCommands, OtherCommandsAnswerWhileASnapshotFileRuns) {
  const fs::path zip = out / "snap.zip";
  using namespace std::chrono_literals;
  {
    // At this step the export has not yet read the notes: the one created below ends up in the
    // snapshot, which is why the import later in this test leaves three notes and not two.
    PauseAt pause("export-recorded");
    auto exported = start("sync_export_to_file", fmt::format(R"({{"scope":{},"targetPath":{}}})", kAllScope, arg(zip)));
    ASSERT_TRUE(pause.wait_reached());
    EXPECT_EQ(ok("list_notes", R"({"query":{}})")["total"], 2);
    EXPECT_EQ(ok("create_note", R"({"input":{"title":"written meanwhile","content":"c"}})")["title"],
              "written meanwhile");
    // A wait of zero only asks whether the reply is there. A timeout shows that the calls above
    // were answered while the export was still held.
    EXPECT_EQ(exported.wait_for(0s), std::future_status::timeout);
    pause.release();
    // Waiting with a limit before get() turns a run that never ends into a failed test, where
    // get() alone would block for good.
    ASSERT_EQ(exported.wait_for(1min), std::future_status::ready);
    EXPECT_TRUE(exported.get().ok);
  }
  {
    // Here the import already holds back writes but has not swapped the library yet, so reads
    // still answer from the old one.
    PauseAt pause("writes-held");
    auto imported = start("sync_import_from_file", fmt::format(R"({{"sourcePath":{},"mode":"overwrite"}})", arg(zip)));
    ASSERT_TRUE(pause.wait_reached());
    EXPECT_EQ(ok("list_notes", R"({"query":{}})")["total"], 3);
    EXPECT_EQ(fails("create_note", R"({"input":{"title":"t","content":"c"}})"), kLibraryBeingReplaced);
    EXPECT_EQ(imported.wait_for(0s), std::future_status::timeout);
    pause.release();
    ASSERT_EQ(imported.wait_for(1min), std::future_status::ready);
    auto reply = imported.get();
    EXPECT_TRUE(reply.ok) << reply.body;
  }
  EXPECT_EQ(ok("list_notes", R"({"query":{}})")["total"], 3);
}

// A pull held by a server that trickles ends on "停止", leaving the library as it was; the run
// after it is not stopped.
TEST_F(SyncCommands, AStoppedPullEndsAndChangesNothing) {
  testing::populate(*state);
  // The body is large and is sent slowly, so the pull is still busy downloading when the stop
  // arrives. Its content does not matter, as it is never read to the end.
  auto slow = testing::HttpStub::status(200, "OK", std::string(100000, 'x'));
  slow.kind = testing::HttpStub::Response::Kind::Trickle;
  // Raised by the stub when a request comes in and read by the test's thread, hence atomic.
  std::atomic<int> asked{0};
  testing::HttpStub stub([&](const testing::HttpStub::Request&) {
    ++asked;
    return slow;
  });
  const std::string args =
      fmt::format(R"({{"mode":"overwrite","config":{}}})",
                  Json({{"url", stub.url() + "/dav"}, {"username", "u"}, {"password", "p"}}).dump());
  // call() returns only with the reply, so the pull gets a thread of its own and leaves this one
  // free to stop it.
  auto pulled = std::async(std::launch::async, [&] { return call("sync_webdav_pull", args); });
  while (asked == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Sent only after the server has been asked for something, so the stop meets a run under way.
  EXPECT_TRUE(ok("sync_stop_run").is_null());
  auto r = pulled.get();
  // Searches within the text, so whatever wording is put around the cancellation does not matter.
  EXPECT_NE(r.error().find("已取消"), std::string::npos) << r.error();
  EXPECT_EQ(ok("list_notes", R"({"query":{}})")["total"], 2);
  // The stop must not linger: a token still showing it would cancel the next run as soon as that
  // looked at it.
  EXPECT_FALSE(services::sync::run_stop_token().stop_requested());
}

TEST_F(SyncCommands, ReloadWakesTheScheduler) {
  EXPECT_TRUE(ok("sync_scheduler_reload").is_null());
  // With a zero timeout the wait succeeds only if the reload is already pending, so a signal given
  // while nobody waits must be kept.
  EXPECT_TRUE(state->sync_reload.wait_for(std::stop_token{}, std::chrono::milliseconds(0)));
}

// Adds the two-note library and a WebDAV server that accepts only carol with dav-pw. Files placed
// under the server's docroot appear in the remote folder, which is how tests play the part of
// other computers.
class SyncWebDav : public SyncCommands {
 protected:
  void SetUp() override {
    SyncCommands::SetUp();
    testing::populate(*state);
    folder = server.folder("dav/notes");
  }
  // Without an argument the password key is left out, and an empty string is sent as such. In both
  // cases the commands fall back to the stored password; any other value is used in its place.
  std::string config(std::optional<std::string> password = std::nullopt) {
    Json c = Json::object();
    c["url"] = folder;
    c["username"] = "carol";
    if (password) c["password"] = *password;
    return c.dump();
  }
  testing::WebDavServer server{std::pair<std::string, std::string>{"carol", "dav-pw"}};
  std::string folder;
};

TEST_F(SyncWebDav, PushListPreviewPullThroughARealServer) {
  // Three outcomes of the connection test: a wrong password, a right one with a folder that does
  // not exist, and a good configuration.
  EXPECT_EQ(fails("sync_webdav_test", Json({{"url", folder}, {"username", "carol"}, {"password", "bad"}}).dump()),
            "认证失败，请检查用户名/密码");
  EXPECT_EQ(
      fails("sync_webdav_test", Json({{"url", folder + "x"}, {"username", "carol"}, {"password", "dav-pw"}}).dump()),
      "云端文件夹不存在，请先在 WebDAV 服务端创建该文件夹");
  EXPECT_TRUE(
      ok("sync_webdav_test", Json({{"url", folder}, {"username", "carol"}, {"password", "dav-pw"}}).dump()).is_null());

  // Without a password anywhere nothing is sent and nothing recorded.
  for (const char* cmd : {"sync_webdav_push", "sync_webdav_pull", "sync_webdav_preview", "sync_webdav_list_snapshots"})
    EXPECT_EQ(fails(cmd, fmt::format(R"({{"scope":{},"mode":"merge","config":{}}})", kAllScope, config())),
              "未配置密码，请先在设置中保存 WebDAV 密码")
        << cmd;
  EXPECT_TRUE(history().empty());
  // The login is right and the folder is empty, so the answer is that nothing has been pushed yet
  // and not an authentication error.
  EXPECT_EQ(fails("sync_webdav_preview", fmt::format(R"({{"config":{}}})", config("dav-pw"))),
            "未找到: 云端暂无同步数据，请先推送");

  ok("sync_save_webdav_password", R"({"username":"carol","password":"dav-pw"})");
  // The empty password makes the push use the one stored just above.
  Json pushed = ok("sync_webdav_push", fmt::format(R"({{"scope":{},"config":{}}})", kAllScope, config("")));
  EXPECT_EQ(pushed["stats"]["notesCount"], 2);
  const std::string own = services::webdav::own_snapshot_name();
  EXPECT_TRUE(fs::exists(server.docroot() / "dav/notes" / own));
  // A given password wins over the stored one.
  EXPECT_EQ(fails("sync_webdav_list_snapshots", fmt::format(R"({{"config":{}}})", config("wrong"))),
            "认证失败，请检查用户名/密码");

  // The copy under another name acts as a second computer's snapshot. Along with notes.txt the
  // folder now holds three files, of which only the two snapshots may be listed.
  fs::copy_file(server.docroot() / "dav/notes" / own, server.docroot() / "dav/notes/lw-sync-other-pc.zip");
  write_file(server.docroot() / "dav/notes/notes.txt", "foreign");
  Json listed = ok("sync_webdav_list_snapshots", fmt::format(R"({{"config":{}}})", config()));
  ASSERT_EQ(listed.size(), 2u);
  // No file name is given, so the command picks a snapshot. Both are the same bytes, and the
  // statistics match whichever it takes.
  Json preview = ok("sync_webdav_preview", fmt::format(R"({{"config":{}}})", config()));
  EXPECT_EQ(preview["stats"], pushed["stats"]);

  exec("DELETE FROM notes WHERE title LIKE '%one'");
  Json pulled = ok("sync_webdav_pull",
                   fmt::format(R"({{"mode":"overwrite","config":{},"filename":"lw-sync-other-pc.zip"}})", config()));
  EXPECT_EQ(pulled["stats"], pushed["stats"]);
  EXPECT_EQ(ok("list_notes", R"({"query":{}})")["total"], 2);
  // The pulled database keeps this computer's stored password.
  EXPECT_EQ(ok("sync_has_webdav_password", R"({"username":"carol"})"), true);
  auto rows = history();
  auto pull = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.direction == "pull"; });
  ASSERT_NE(pull, rows.end());
  EXPECT_TRUE(pull->success);

  // A named file that is gone gives the same text as an empty folder. Unlike the missing password
  // above, this failure is recorded, because the run had already begun.
  EXPECT_EQ(fails("sync_webdav_pull",
                  fmt::format(R"({{"mode":"merge","config":{},"filename":"lw-sync-gone.zip"}})", config())),
            "未找到: 云端暂无同步数据，请先推送");
  rows = history();
  auto failed =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.direction == "pull" && !r.success; });
  ASSERT_NE(failed, rows.end());
  EXPECT_EQ(failed->error, std::optional<std::string>("未找到: 云端暂无同步数据，请先推送"));
}

// Two computers on one folder. A writes and pushes; B pulls, edits and pushes; A writes again and
// pulls: the question names A's unpushed note, and after the pull A's safety copy brings it back.
TEST_F(SyncWebDav, APullOverUnpushedNotesNamesThemAndTheSafetyCopyKeepsThem) {
  ok("sync_save_webdav_password", R"({"username":"carol","password":"dav-pw"})");
  const fs::path remote = server.docroot() / "dav/notes";
  const std::string own = services::webdav::own_snapshot_name();
  auto unsent = [&](const std::string& filename) {
    return ok("sync_webdav_preview", fmt::format(R"({{"config":{},"filename":"{}"}})", config(), filename))["unsent"];
  };
  // Times are to the second: the library's notes are older than the push.
  exec("UPDATE notes SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
  ok("sync_webdav_push", fmt::format(R"({{"scope":{},"config":{}}})", kAllScope, config()));
  // The notes are dated 2020 and the push is later, so none of them counts as unpushed.
  EXPECT_EQ(unsent(own)["count"], 0);

  // B takes A's library, edits it and pushes it under its own name.
  testing::TempDir b_dir;
  auto b = testing::make_state(b_dir.path());
  {
    // The services are called directly here and not through a command, so the test takes B's run
    // guard itself and keeps it until the block ends.
    auto guard = services::sync::RunGuard::acquire(*b);
    ASSERT_TRUE(services::sync::import_snapshot(*b, remote / own, true));
    testing::exec_sql(*b, "UPDATE notes SET content = 'edited on B', updated_at = '2021-06-01 00:00:00' WHERE id = 2");
    auto pushed = services::sync::push_snapshot(*b, {true, true, true, true, true}, "1.0.0", folder, "carol", "dav-pw");
    ASSERT_TRUE(pushed) << pushed.error().text();
  }
  // Both states run on one machine and so push under the same name: B's file has just replaced
  // A's. Renaming it makes it look like another computer's snapshot.
  fs::rename(remote / own, remote / "lw-sync-b.zip");

  ok("create_note", R"({"input":{"title":"A unpushed","content":"only on A"}})");
  Json before = unsent("lw-sync-b.zip");
  // Only the new note counts. Note 2 differs from B's version, but it has not changed here since
  // the push, so replacing it loses nothing.
  EXPECT_EQ(before["count"], 1);
  EXPECT_EQ(before["titles"], Json::array({"A unpushed"}));

  ok("sync_webdav_pull", fmt::format(R"({{"mode":"overwrite","config":{},"filename":"lw-sync-b.zip"}})", config()));
  EXPECT_EQ(text("SELECT content FROM notes WHERE id = 2"), "edited on B");
  // MAX over no rows still gives one row, holding NULL, which COALESCE turns into 'none'; the
  // query therefore has a row to read even when the note is gone.
  EXPECT_EQ(text("SELECT COALESCE(MAX(title), 'none') FROM notes WHERE title = 'A unpushed'"), "none");
  // What was taken in is not this computer's to lose.
  EXPECT_EQ(unsent("lw-sync-b.zip")["count"], 0);

  Json rows = ok("sync_list_history");
  auto pull = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["direction"] == "pull"; });
  ASSERT_NE(pull, rows.end());
  ASSERT_TRUE(pull->contains("safetyCopy"));
  // The path comes from the pull's own history entry, the same place a user would find it.
  ok("sync_import_from_file", Json({{"sourcePath", (*pull)["safetyCopy"]}, {"mode", "overwrite"}}).dump());
  EXPECT_EQ(text("SELECT content FROM notes WHERE title = 'A unpushed'"), "only on A");
}

// Another computer's snapshot, pulled: the history lists this computer's rows only (the other's
// push is not listed as ours), each as it was, two alike in the same second included; its WebDAV
// and automatic-push settings stay, though the snapshot has none of them.
TEST_F(SyncWebDav, APullKeepsThisComputersHistoryAndSettings) {
  ok("sync_save_webdav_password", R"({"username":"carol","password":"dav-pw"})");
  const std::map<std::string, std::string> settings = {{"sync.webdav_url", folder},
                                                       {"sync.webdav_username", "carol"},
                                                       {"sync.auto_enabled", "true"},
                                                       {"sync.auto_interval_min", "45"}};
  for (const auto& [k, v] : settings) ok("set_config", Json({{"key", k}, {"value", v}}).dump());
  // The two exports are identical in each column given here. Joining histories by comparing
  // contents would fold them into one, while the expected list has both.
  exec(
      "INSERT INTO sync_history (direction, started_at, finished_at, success, error, stats_json) VALUES "
      "('push', '2024-03-01 09:00:00', '2024-03-01 09:00:05', 0, 'earlier failure', '{}'),"
      "('export', '2024-03-02 10:00:00', '2024-03-02 10:00:01', 1, NULL, '{\"notesCount\":2}'),"
      "('export', '2024-03-02 10:00:00', '2024-03-02 10:00:01', 1, NULL, '{\"notesCount\":2}')");

  testing::TempDir other_dir;
  auto other = testing::make_state(other_dir.path());
  testing::populate(*other, "O");
  {
    auto guard = services::sync::RunGuard::acquire(*other);
    // The other computer records its push before making the snapshot, as a real run does, so the
    // snapshot carries a push row that must not show up in this computer's list.
    auto row = services::sync::start_history(*other, "push");
    ASSERT_TRUE(row);
    auto pushed =
        services::sync::push_snapshot(*other, {true, true, true, true, true}, "1.0.0", folder, "carol", "dav-pw");
    ASSERT_TRUE(pushed) << pushed.error().text();
    services::sync::finish_export_history(*other, row->id, SyncResult{pushed->stats, pushed->finished_at});
  }
  const fs::path remote = server.docroot() / "dav/notes";
  // The push used this machine's own name, so the file is renamed to pass for another computer's.
  fs::rename(remote / services::webdav::own_snapshot_name(), remote / "lw-sync-other-pc.zip");

  ok("sync_webdav_pull",
     fmt::format(R"({{"mode":"overwrite","config":{},"filename":"lw-sync-other-pc.zip"}})", config()));
  // The other library's titles begin with O, which proves that the notes really were replaced.
  EXPECT_EQ(text("SELECT title FROM notes ORDER BY id LIMIT 1"), "O note one");
  std::vector<std::string> shown;
  for (const auto& r : history())
    shown.push_back(fmt::format("{} {} {}", r.direction, r.success, r.finished_at.has_value()));
  // Newest first: today's pull, the two exports of 2 March, then the failed push of 1 March. A
  // fifth entry would be the other computer's push.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"pull true true", "export true true", "export true true", "push false true"}));
  for (const auto& [k, v] : settings) EXPECT_EQ(ok("get_config", Json({{"key", k}}).dump()), v) << k;
  EXPECT_EQ(ok("sync_has_webdav_password", R"({"username":"carol"})"), true);
}

// The pull imports the file its preview downloaded, downloading it once; a snapshot replaced on
// the server between the question and the answer is fetched anew and asked about again, never
// imported unasked.
TEST_F(SyncWebDav, APullImportsThePreviewedFileAndNeverOneReplacedSince) {
  ok("sync_save_webdav_password", R"({"username":"carol","password":"dav-pw"})");
  const fs::path remote = server.docroot() / "dav/notes";
  const std::string own = services::webdav::own_snapshot_name();
  testing::TempDir versions;
  ok("sync_webdav_push", fmt::format(R"({{"scope":{},"config":{}}})", kAllScope, config()));
  // Moves the first snapshot, with two notes, out of the remote folder. The next push, after a
  // third note, makes the second version, so the number of notes tells the two apart.
  fs::rename(remote / own, versions / "two.zip");
  ok("create_note", R"({"input":{"title":"third","content":"c"}})");
  ok("sync_webdav_push", fmt::format(R"({{"scope":{},"config":{}}})", kAllScope, config()));
  fs::rename(remote / own, versions / "three.zip");
  // As an upload does: a new file renamed over the old one.
  auto upload = [&](const char* version) {
    // Copying to .upload first means lw-sync-b.zip is never seen half written, and it becomes a
    // new file with each upload.
    fs::copy_file(versions / version, remote / ".upload", fs::copy_options::overwrite_existing);
    fs::rename(remote / ".upload", remote / "lw-sync-b.zip");
  };
  const std::string args = fmt::format(R"({{"config":{},"filename":"lw-sync-b.zip"}})", config());
  const std::string pull = fmt::format(R"({{"mode":"overwrite","config":{},"filename":"lw-sync-b.zip"}})", config());
  auto notes = [&] { return ok("list_notes", R"({"query":{}})")["total"].get<int>(); };
  // The downloads of the snapshot once the server has logged every request made so far (the
  // listing's folder request last).
  std::size_t marks = 0;
  // The server's log can lag behind its replies, so a count taken at once could miss a download.
  // Each call therefore lists the folder and waits until the log shows as many PROPFIND requests
  // as there were calls; the earlier GETs are logged by then. Nothing else in this test may list
  // the folder, or the equality check fails.
  auto downloads = [&] {
    ok("sync_webdav_list_snapshots", fmt::format(R"({{"config":{}}})", config()));
    ++marks;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (server.answered("PROPFIND", "/dav/notes") < marks && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.answered("PROPFIND", "/dav/notes"), marks);
    return server.answered("GET", "/dav/notes/lw-sync-b.zip");
  };

  upload("two.zip");
  EXPECT_EQ(ok("sync_webdav_preview", args)["stats"]["notesCount"], 2);
  EXPECT_EQ(ok("sync_webdav_pull", pull)["stats"]["notesCount"], 2);
  EXPECT_EQ(notes(), 2);
  // One download for both commands: the preview fetched the file and the pull imported that same
  // copy.
  EXPECT_EQ(downloads(), 1u);

  EXPECT_EQ(ok("sync_webdav_preview", args)["stats"]["notesCount"], 2);
  upload("three.zip");
  // The pull sees that the file differs from the one previewed, fetches the new one and refuses.
  // The library keeps its two notes.
  EXPECT_EQ(fails("sync_webdav_pull", pull), services::sync::kChangedSincePreview);
  EXPECT_EQ(notes(), 2);
  // One from the first round, one for the second preview and one by the refused pull.
  EXPECT_EQ(downloads(), 3u);
  // Asked again, the new snapshot is what the question shows and what the pull takes in, with no
  // download of its own.
  EXPECT_EQ(ok("sync_webdav_preview", args)["stats"]["notesCount"], 3);
  EXPECT_EQ(ok("sync_webdav_pull", pull)["stats"]["notesCount"], 3);
  EXPECT_EQ(notes(), 3);
  // Still three: the file fetched by the refused pull served both this preview and the pull after
  // it.
  EXPECT_EQ(downloads(), 3u);
  // Downloads kept between a preview and its pull lie in the library's directory, so none may be
  // left over once the pull is done.
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".sync-tmp"));
}

TEST_F(SyncWebDav, PreviewAndPullOfOddFiles) {
  ok("sync_save_webdav_password", R"({"username":"carol","password":"dav-pw"})");
  const fs::path remote = server.docroot() / "dav/notes";
  // Three files with fitting names but odd contents: no ZIP at all, a ZIP without a manifest, and
  // one whose manifest has schema version 2 where the application supports 1.
  write_file(remote / "lw-sync-junk.zip", "not a zip");
  testing::python_zips(
      {{remote / "lw-sync-bare.zip", {{"settings.json", "{}"}}},
       {remote / "lw-sync-future.zip", {{"manifest.json", testing::manifest_json(2)}, {"settings.json", "{}"}}}});
  auto preview = [&](const char* name) {
    return call("sync_webdav_preview", fmt::format(R"({{"config":{},"filename":"{}"}})", config(), name));
  };
  EXPECT_TRUE(preview("lw-sync-junk.zip").error().starts_with("解析云端 ZIP 失败: "));
  EXPECT_EQ(preview("lw-sync-bare.zip").error(), "云端 ZIP 缺少 manifest.json");
  auto future = preview("lw-sync-future.zip");
  // A preview of a snapshot that is too new succeeds and shows its version; only the pull refuses
  // it.
  ASSERT_TRUE(future.ok) << future.error();
  EXPECT_EQ(future.value["schemaVersion"], 2);
  const std::string version_error = "同步包版本 2 高于当前应用支持的 1, 请升级应用";
  EXPECT_EQ(fails("sync_webdav_pull",
                  fmt::format(R"({{"mode":"merge","config":{},"filename":"lw-sync-future.zip"}})", config())),
            version_error);
  auto rows = history();
  // The only row is the failed pull, as previews leave no history whether they succeed or fail.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].error, std::optional<std::string>(version_error));
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".sync-tmp"));
}

}  // namespace
}  // namespace lorewell::commands
