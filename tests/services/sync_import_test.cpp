/*
 * Imports snapshots into one library and checks what changes, or, for refused archives, that
 * nothing does. The fixture keeps two populated libraries: state receives and peer exports, and
 * their contents begin with B and A, so a test can tell whose data it reads. Archives come from
 * the peer's export, from zip or from Python's zipfile, and import holds the run guard while
 * import_snapshot works. Tests of failure take a picture of the library first, compare it
 * afterwards and look for temporary files. Further tests cover the manifest preview, progress
 * calls, stops, secrets and entry names.
 */
#include <gtest/gtest.h>

#include <random>

#include "database/schema.hpp"
#include "services/crypto.hpp"
#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_journal.hpp"
#include "support/sync_library.hpp"
#include "util/log.hpp"

namespace lorewell::services::sync {
namespace {

namespace fs = std::filesystem;
using testing::PyEntry;
using testing::python_zip;
using testing::python_zips;
using testing::read_file;
using testing::run_shell;
using testing::write_file;

constexpr SyncScope kAll{true, true, true, true, true};

// Trashed notes are included, and the order by id makes front() the note with the lowest id. The
// lock is released on return.
std::vector<std::string> titles(AppState& st) {
  auto conn = st.db.lock();
  return *(*conn)->query_list("SELECT title FROM notes ORDER BY id",
                              [](const sqlite::Row& r) { return r.get<std::string>(0); });
}

// Library B (the fixture's) receives snapshots; library A makes them.
class SyncImport : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    testing::populate(*state, "B");
    peer = testing::make_state(peer_dir.path());
    testing::populate(*peer, "A");
  }

  // Files are numbered from 1 within a test, so the first export is peer-1.zip, a name
  // ThePreviewReadsOnlyTheManifest writes out by hand.
  fs::path export_peer(const SyncScope& scope = kAll) {
    const fs::path zip = work / fmt::format("peer-{}.zip", ++exports_);
    auto guard = RunGuard::acquire(*peer);
    auto r = export_to_file(*peer, scope, "1.0.0", zip);
    EXPECT_TRUE(r) << r.error().text();
    return zip;
  }

  // Holds the guard for one import, so tests can import repeatedly. With overwrite the folders the
  // manifest names are replaced; without it, existing asset files win. A database and settings in
  // the archive replace the library's in both modes.
  Result<ImportOutcome> import(const fs::path& zip, bool overwrite, const ImportLimits& limits = {}) {
    auto guard = RunGuard::acquire(*state);
    EXPECT_TRUE(guard);
    return import_snapshot(*state, zip, overwrite, limits);
  }

  void expect_no_leftovers() {
    for (auto& e : fs::directory_iterator(dir.path())) {
      auto name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("app.db.import-")) << name;
      EXPECT_FALSE(name.starts_with(".sync-tmp")) << name;
    }
  }

  // Members are destroyed in reverse order, so peer, declared after peer_dir, is gone before the
  // directory its files lie in.
  testing::TempDir peer_dir;
  testing::TempDir work;
  std::unique_ptr<AppState> peer;
  int exports_ = 0;
};

TEST_F(SyncImport, OverwriteBringsThePeersLibrary) {
  write_file(dir / "lw_assets/images/9/only-b.png", "b only");
  const fs::path zip = export_peer();
  // With umask 022 a file created in the usual way would get 0644, so the 0600 checked below has
  // to come from the import. The umask belongs to the process and is restored before an ASSERT can
  // leave the test.
  mode_t old_umask = ::umask(022);
  auto r = import(zip, true);
  ::umask(old_umask);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->database_replaced);
  EXPECT_TRUE(r->settings_replaced);
  // The manifest counts the two live notes, while the database that arrives also holds the trashed
  // one, hence three titles.
  EXPECT_EQ(r->manifest.stats.notes_count, 2u);
  EXPECT_EQ(titles(*state), (std::vector<std::string>{"A note one", "A note two", "A trashed"}));
  EXPECT_EQ(read_file(dir / "lw_assets/images/1/a.png"), "A-png-a");
  EXPECT_FALSE(fs::exists(dir / "lw_assets/images/9/only-b.png"));
  EXPECT_EQ(read_file(dir / "pdfs/1.pdf"), "A-pdf");
  EXPECT_EQ(read_file(dir / "settings.json"), "{\"lightTheme\": \"A\"}");
  // What the snapshot brings in is the user's alone, as what the program writes itself.
  for (const fs::path& file :
       {dir / "app.db", dir / "settings.json", dir / "pdfs/1.pdf", dir / "lw_assets/images/1/a.png"})
    EXPECT_EQ(testing::file_mode(file), 0600u) << file;
  // The swapped-in database is the state's connection, in WAL mode and writable.
  testing::exec_sql(*state, "INSERT INTO notes (title, content) VALUES ('after', 'x')");
  {
    auto conn = state->db.lock();
    EXPECT_EQ(
        *(*conn)->query_row("PRAGMA journal_mode", [](const sqlite::Row& row) { return row.get<std::string>(0); }),
        "wal");
  }
  expect_no_leftovers();
}

TEST_F(SyncImport, MergeKeepsExistingAssetFilesButReplacesDatabaseAndSettings) {
  write_file(dir / "lw_assets/images/9/only-b.png", "b only");
  // Gives three cases for a merge: a.png is on both sides and stays B's, b.png is now just in the
  // snapshot and comes in, only-b.png is just in B and stays.
  fs::remove(dir / "lw_assets/images/2/b.png");
  auto r = import(export_peer(), false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(read_file(dir / "lw_assets/images/1/a.png"), "B-png-a");
  EXPECT_EQ(read_file(dir / "lw_assets/images/2/b.png"), "A-png-b");
  EXPECT_EQ(read_file(dir / "lw_assets/images/9/only-b.png"), "b only");
  EXPECT_EQ(read_file(dir / "settings.json"), "{\"lightTheme\": \"A\"}");
  EXPECT_EQ(titles(*state).front(), "A note one");
}

TEST_F(SyncImport, OverwriteEmptiesOnlyTheFoldersTheManifestNames) {
  // Scope images only: lw_assets is replaced, pdfs and sources stay.
  auto r = import(export_peer({false, true, false, false, false}), true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->database_replaced);
  EXPECT_EQ(read_file(dir / "lw_assets/images/1/a.png"), "A-png-a");
  EXPECT_EQ(read_file(dir / "pdfs/1.pdf"), "B-pdf");
  EXPECT_EQ(read_file(dir / "sources/2.docx"), "B-docx");
  EXPECT_EQ(titles(*state).front(), "B note one");
  // A scope that names a folder the archive has no file for leaves it empty.
  fs::remove_all(peer_dir / "pdfs");
  ASSERT_TRUE(import(export_peer({false, false, true, false, false}), true));
  EXPECT_TRUE(fs::is_directory(dir / "pdfs"));
  EXPECT_TRUE(fs::is_empty(dir / "pdfs"));
}

// A snapshot folder as a peer's tools would zip it.
class PeerArchive : public SyncImport {
 protected:
  fs::path tree() {
    const fs::path t = work / "tree";
    // The tree is built with the manifest last, because stats_of_tree counts the files already
    // there; the 1 passed to it matches the single note inserted here. make_database puts app.db
    // into a folder of its own, so the file is moved up and the folder removed, or it would be
    // zipped too.
    testing::make_database(t / "dbdir", "INSERT INTO notes (title, content) VALUES ('peer note', 'from elsewhere')");
    fs::rename(t / "dbdir" / "app.db", t / "app.db");
    fs::remove_all(t / "dbdir");
    write_file(t / "lw_assets/images/7/p.png", "peer png");
    write_file(t / "settings.json", "{\"darkTheme\": \"peer\"}");
    write_file(t / "manifest.json", testing::manifest_json(1, testing::kAllScopeJson, testing::stats_of_tree(t, 1)));
    return t;
  }
};

TEST_F(PeerArchive, ArchivesOfOtherToolsImport) {
  const fs::path t = tree();
  std::vector<std::pair<std::string, fs::path>> archives;
  // Deflate, stored and bzip2, as Info-ZIP writes them. zip -r also adds entries for the folders
  // themselves, which the Python archives below do not have.
  for (const char* opts : {"-6", "-0", "-Z bzip2"}) {
    fs::path out = work / fmt::format("infozip{}.zip", archives.size());
    run_shell(fmt::format("cd '{}' && zip -q -r {} '{}' .", t.string(), opts, out.string()));
    archives.emplace_back(std::string("zip ") + opts, out);
  }
  std::vector<std::pair<fs::path, std::vector<PyEntry>>> batch;
  for (const char* method : {"stored", "deflated", "bzip2", "lzma"}) {
    fs::path out = work / fmt::format("python-{}.zip", method);
    std::vector<PyEntry> entries;
    for (const char* name : {"app.db", "lw_assets/images/7/p.png", "settings.json", "manifest.json"})
      entries.push_back({name, read_file(t / name), method});
    batch.emplace_back(out, entries);
    archives.emplace_back(std::string("python ") + method, out);
  }
  testing::python_zips(batch);
  for (const auto& [maker, zip] : archives) {
    auto r = import(zip, true);
    ASSERT_TRUE(r) << maker << ": " << r.error().text();
    EXPECT_EQ(r->manifest.device, "peer-pc") << maker;
    EXPECT_EQ(titles(*state), std::vector<std::string>{"peer note"}) << maker;
    EXPECT_EQ(read_file(dir / "lw_assets/images/7/p.png"), "peer png") << maker;
    EXPECT_EQ(read_file(dir / "settings.json"), "{\"darkTheme\": \"peer\"}") << maker;
  }
  expect_no_leftovers();
}

TEST_F(PeerArchive, AnOlderSnapshotDatabaseIsMigrated) {
  const fs::path t = work / "old";
  fs::create_directories(t);
  {
    auto conn = sqlite::Connection::open(t / "app.db");
    ASSERT_TRUE(conn);
    // Steps 0 to 9 take an empty database to version 10. The block closes the connection before
    // the file is read into the archive, so that its contents are complete on disk.
    for (int v = 0; v < 10; ++v) ASSERT_TRUE(database::schema::run_migration_step(*conn, v));
    ASSERT_TRUE(conn->execute_batch("INSERT INTO notes (title, content) VALUES ('v10 note', '<p>html</p>')"));
  }
  python_zip(work / "old.zip", {{"app.db", read_file(t / "app.db")}, {"manifest.json", testing::manifest_for({}, 1)}});
  auto r = import(work / "old.zip", true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(titles(*state), std::vector<std::string>{"v10 note"});
  auto conn = state->db.lock();
  // The swapped-in database has gone from version 10 to 15, the highest the program supports.
  EXPECT_EQ(*database::schema::get_user_version(**conn), 15);
}

// An archive that must be refused: the entries Python's zipfile writes, then a step that
// changes the written file (or, without entries, makes it some other way).
struct Hostile {
  // The entries are written by Python first, then the step runs on that file; a null step is
  // skipped. The text in what is shown when a case fails. The error need just begin with
  // error_starts, since the rest can vary.
  const char* what;
  std::vector<PyEntry> entries;
  std::function<void(const fs::path& zip)> then;
  const char* error_starts;
};

// A manifest of an archive without files and without a database.
std::string manifest() { return testing::manifest_json(); }

// Counts left out are recorded as 0, so a case names just the numbers it is about.
std::string counting(const SyncStats& stats) { return testing::manifest_json(1, testing::kAllScopeJson, stats); }

std::vector<PyEntry> pictures(int n) {
  std::vector<PyEntry> e;
  // One byte each, so n pictures have an asset size of n.
  for (int i = 0; i < n; ++i) e.push_back({fmt::format("lw_assets/images/9/{}.png", i), "x", "stored"});
  return e;
}

// An application database with the statements applied.
std::string database_with(const fs::path& work, const std::string& sql) {
  // The static counter gives each call a file of its own, though one test calls this many times
  // with the same folder.
  static int n = 0;
  auto file = testing::make_database(work / fmt::format("db{}", ++n), "");
  auto conn = sqlite::Connection::open(file);
  EXPECT_TRUE(conn->execute_batch(sql)) << sql;
  // Closing comes before reading, so that SQLite has no change left outside the main file.
  conn->close();
  return read_file(file);
}

// A good file stands before the bad name, so an import that notices the name late has something to
// leave behind, which the comparison would show.
std::vector<PyEntry> named(const std::string& name) {
  return {{"manifest.json", manifest()}, {"lw_assets/ok.png", "fine"}, {name, "payload"}};
}

// manifest() counts no notes, folders or tags, so the database should have none either, or the
// counts would disagree as well.
std::vector<PyEntry> with_database(const std::string& db) { return {{"manifest.json", manifest()}, {"app.db", db}}; }

TEST_F(SyncImport, HostileOrBrokenArchivesChangeNothing) {
  const char* unsafe = "同步包含有不安全的条目，已拒绝导入: ";
  const fs::path w = work.path();
  std::string damaged =
      database_with(w,
                    "CREATE TABLE filler (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                    "FROM n WHERE i < 2000) INSERT INTO filler SELECT printf('%0500d', i) FROM n");
  // The filler makes 2000 rows of 500 characters, about a million bytes, so the middle lies among
  // its pages. Overwriting 3000 bytes there leaves SQLite's header at the front intact: the file
  // still looks like a database, and the damage has to be found by reading further.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 3000; ++i) damaged[i] = static_cast<char>(i * 7);
  // Two live notes and one in the trash (which no manifest counts), a folder and a tag.
  const std::string two_notes =
      database_with(w,
                    "INSERT INTO folders (name) VALUES ('f'); INSERT INTO tags (name) VALUES ('t');"
                    "INSERT INTO notes (title, content) VALUES ('one', ''), ('two', '');"
                    "INSERT INTO notes (title, content, is_deleted) VALUES ('gone', '', 1)");
  // Archives the import must refuse. Where a step patches bytes, the new text has the old length,
  // so offsets in the archive stay right: lw_assets/aXb.png is 17 bytes, and with a NUL in place
  // of the X it still is. That length is passed explicitly, because a string built from the bare
  // literal would end at the NUL.
  const std::vector<Hostile> cases = {
      {"not a zip", {}, [](auto& zip) { write_file(zip, "hello, not an archive"); }, "解析 ZIP 失败: "},
      {"no manifest", {{"lw_assets/a.png", "x"}}, nullptr, "ZIP 缺少 manifest.json，不是合法的同步包"},
      {"newer snapshot",
       {{"manifest.json", testing::manifest_json(2)}, {"settings.json", "{}"}},
       nullptr,
       "同步包版本 2 高于当前应用支持的 1, 请升级应用"},
      {"manifest without stats",
       {{"manifest.json",
         R"({"schemaVersion":1,"device":"x","exportedAt":"t","appVersion":"1","scope":[true,true,true,true,true]})"}},
       nullptr,
       "JSON 解析错误: "},
      {"manifest not UTF-8", {{"manifest.json", "{\"device\": \"\xff\"}"}}, nullptr, "IO 错误: "},
      {"parent folder", named("../lorewell-escaped"), nullptr, unsafe},
      {"absolute", named("/tmp/lorewell-escaped"), nullptr, unsafe},
      {"network path", named("\\\\server\\share\\x"), nullptr, unsafe},
      {"drive letter", named("C:x"), nullptr, unsafe},
      {"climbing out of a folder", named("lw_assets/../../lorewell-escaped"), nullptr, unsafe},
      {"backslash climb", named("lw_assets\\..\\..\\lorewell-escaped"), nullptr, unsafe},
      {"database in another case", named("App.DB"), nullptr, unsafe},
      {"write-ahead log", named("app.db-wal"), nullptr, unsafe},
      {"shared memory", named("app.db-shm"), nullptr, unsafe},
      {"folder named like the log", named("app.db-wal/x"), nullptr, unsafe},
      {"database as a folder", named("app.db/"), nullptr, unsafe},
      {"database with a dot", named("app.db."), nullptr, unsafe},
      {"blank component", named("lw_assets/ /x"), nullptr, unsafe},
      {"empty component", named("lw_assets//x"), nullptr, unsafe},
      {"symbolic link",
       {{"manifest.json", manifest()}, {"lw_assets/link", "/etc/passwd", "stored", 0120777}},
       nullptr,
       unsafe},
      {"NUL in a name", named("lw_assets/aXb.png"),
       [](auto& zip) { testing::patch_bytes(zip, "lw_assets/aXb.png", std::string("lw_assets/a\0b.png", 17)); },
       unsafe},
      {"the same entry twice",
       {{"manifest.json", manifest()}, {"pdfs/1.pdf", "one"}, {"pdfs/1.pdf", "two"}},
       nullptr,
       unsafe},
      {"zip bomb",
       {{"manifest.json", manifest()}, {"pdfs/zeros.pdf", std::string(1024, '\0'), "deflated", {}, 20 * 1024}},
       nullptr,
       "同步包条目压缩比异常"},
      {"size that lies",
       {{"manifest.json", manifest()}, {"pdfs/big.pdf", std::string(100000, 'a')}},
       [](auto& zip) {
         // 100000 is 0x186A0, in little-endian bytes A0 86 01 00. The patch makes the size read
         // 10, while the entry still unpacks to 100000 bytes.
         testing::patch_bytes(zip, std::string("\xa0\x86\x01\x00", 4), std::string("\x0a\x00\x00\x00", 4));
       },
       ""},
      {"encrypted entry",
       {},
       [w](auto& zip) {
         // Made with zip, since Python's zipfile cannot write encrypted entries. The second call
         // adds to the same archive, so the manifest stays readable and just the PDF needs the
         // password.
         write_file(w / "enc/manifest.json", manifest());
         write_file(w / "enc/pdfs/secret.pdf", "secret");
         run_shell(fmt::format("cd '{}' && zip -q -r '{}' manifest.json && zip -q -P pw -r '{}' pdfs",
                               (w / "enc").string(), zip.string(), zip.string()));
       },
       "读取 ZIP 条目失败: "},
      {"far more files than the manifest counts",
       [] {
         auto e = pictures(40);
         e.push_back({"manifest.json", counting({.images_count = 1, .assets_size = 1})});
         return e;
       }(),
       nullptr, "同步包内容与清单不符，已拒绝导入: lw_assets 有 40 个，清单记录了 1 个"},
      {"far more folders than files",
       [] {
         // Names ending in a slash are folder entries, which the error counts apart from the
         // files; forty of them with no asset file at all are too many.
         std::vector<PyEntry> e{{"manifest.json", manifest()}};
         for (int i = 0; i < 40; ++i) e.push_back({fmt::format("sources/{}/", i), "", "stored"});
         return e;
       }(),
       nullptr, "同步包内容与清单不符，已拒绝导入: 文件夹条目 有 40 个条目"},
      {"files the manifest has no place for",
       [] {
         // extra is none of the folders the manifest counts, so these files fall under other
         // places, where 0 is recorded.
         std::vector<PyEntry> e{{"manifest.json", manifest()}};
         for (int i = 0; i < 40; ++i) e.push_back({fmt::format("extra/{}.txt", i), "x", "stored"});
         return e;
       }(),
       nullptr, "同步包内容与清单不符，已拒绝导入: 其他位置 有 40 个，清单记录了 0 个"},
      // Counts that disagree with the archive either way.
      {"fewer pictures than the manifest counts",
       [] {
         // The size of 5 matches five one-byte files, so the number of pictures is the one
         // disagreement.
         auto e = pictures(5);
         e.push_back({"manifest.json", counting({.images_count = 500, .assets_size = 5})});
         return e;
       }(),
       nullptr, "同步包内容与清单不符，已拒绝导入: lw_assets 有 5 个，清单记录了 500 个"},
      {"more PDFs than the manifest counts",
       {{"manifest.json", counting({.pdfs_count = 1, .assets_size = 2})}, {"pdfs/1.pdf", "1"}, {"pdfs/2.pdf", "2"}},
       nullptr,
       "同步包内容与清单不符，已拒绝导入: pdfs 有 2 个，清单记录了 1 个"},
      {"fewer source files than the manifest counts",
       {{"manifest.json", counting({.sources_count = 2, .assets_size = 1})}, {"sources/1.docx", "1"}},
       nullptr,
       "同步包内容与清单不符，已拒绝导入: sources 有 1 个，清单记录了 2 个"},
      {"asset bytes that disagree",
       {{"manifest.json", counting({.images_count = 1, .assets_size = 4})}, {"lw_assets/images/1/a.png", "abc"}},
       nullptr,
       "同步包内容与清单不符，已拒绝导入: 资源文件 有 3 字节，清单记录了 4 字节"},
      {"notes counted without a database",
       {{"manifest.json", counting({.notes_count = 2})}, {"settings.json", "{}"}},
       nullptr,
       "同步包内容与清单不符，已拒绝导入: 数据库中的笔记 有 0 个，清单记录了 2 个"},
      {"more notes than the manifest counts",
       {{"manifest.json", counting({.notes_count = 1})}, {"app.db", two_notes}},
       nullptr,
       "同步包内容与清单不符，已拒绝导入: 数据库中的笔记 有 2 个，清单记录了 1 个"},
      {"fewer notes than the manifest counts",
       {{"manifest.json", counting({.notes_count = 3})}, {"app.db", two_notes}},
       nullptr,
       "同步包内容与清单不符，已拒绝导入: 数据库中的笔记 有 2 个，清单记录了 3 个"},
      {"folders that disagree",
       {{"manifest.json", counting({.notes_count = 2, .folders_count = 2})}, {"app.db", two_notes}},
       nullptr,
       "同步包内容与清单不符，已拒绝导入: 数据库中的文件夹 有 1 个，清单记录了 2 个"},
      {"tags that disagree",
       {{"manifest.json", counting({.notes_count = 2, .folders_count = 1})}, {"app.db", two_notes}},
       nullptr,
       "同步包内容与清单不符，已拒绝导入: 数据库中的标签 有 1 个，清单记录了 0 个"},
      {"settings that are not JSON",
       {{"manifest.json", manifest()}, {"settings.json", "{oops"}},
       nullptr,
       "同步包中的 settings.json 不是有效的 JSON 对象"},
      {"database that is not one", with_database(std::string(8192, 'x')), nullptr, "数据库错误: "},
      {"newer database", with_database(database_with(w, "PRAGMA user_version = 16")), nullptr,
       "数据库版本(16)高于应用支持的版本(15), 请升级应用"},
      {"database with a trigger of its own",
       with_database(database_with(w, "CREATE TRIGGER evil AFTER INSERT ON notes BEGIN DELETE FROM folders; END")),
       nullptr, "同步包中的数据库结构异常，已拒绝导入: 触发器 evil"},
      {"database with one of our triggers rewritten",
       with_database(database_with(w,
                                   "DROP TRIGGER notes_fts_insert; CREATE TRIGGER notes_fts_insert AFTER INSERT ON "
                                   "notes BEGIN DELETE FROM tags; END")),
       nullptr, "同步包中的数据库结构异常，已拒绝导入: 触发器 notes_fts_insert"},
      {"database with a view", with_database(database_with(w, "CREATE VIEW v AS SELECT * FROM notes")), nullptr,
       "同步包中的数据库结构异常，已拒绝导入: 视图 v"},
      {"database without a table", with_database(database_with(w, "DROP TABLE task_links; DROP TABLE tasks")), nullptr,
       "同步包中的数据库结构异常，已拒绝导入: 缺少表 task"},
      {"damaged database", with_database(damaged), nullptr, ""},
      // A report of a single line.
      {"database with one stale index entry",
       with_database(database_with(w,
                                   "CREATE INDEX stale_idx ON tags(name); INSERT INTO tags (name) VALUES ('t');"
                                   "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
                                   "'CREATE INDEX stale_idx ON tags(id)' WHERE name = 'stale_idx';")),
       nullptr, "同步包中的数据库已损坏，已拒绝导入: "},
  };
  std::vector<std::pair<fs::path, std::vector<PyEntry>>> batch;
  std::vector<fs::path> zips;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    zips.push_back(work / fmt::format("hostile-{}.zip", i));
    if (!cases[i].entries.empty()) batch.emplace_back(zips.back(), cases[i].entries);
  }
  python_zips(batch);
  const auto before = testing::picture(*state);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Hostile& c = cases[i];
    if (c.then) c.then(zips[i]);
    auto r = import(zips[i], true);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().text().starts_with(c.error_starts)) << c.what << ": " << r.error().text();
    EXPECT_EQ(testing::picture(*state), before) << c.what;
    expect_no_leftovers();
  }
  // A name of its own: other programs may well keep a /tmp/x.
  for (const char* outside : {"lorewell-escaped", "../lorewell-escaped"})
    EXPECT_FALSE(fs::exists(dir / ".." / outside));
  EXPECT_EQ(titles(*state).front(), "B note one");
}

TEST_F(SyncImport, LimitsAgainstHugeArchives) {
  python_zips({{work / "many.zip", {{"manifest.json", manifest()}, {"pdfs/a", "1"}, {"pdfs/b", "2"}, {"pdfs/c", "3"}}},
               {work / "big.zip",
                {{"manifest.json", counting({.pdfs_count = 2, .assets_size = 1200})},
                 {"pdfs/a", std::string(600, 'a')},
                 {"pdfs/b", std::string(600, 'b')}}}});
  ImportLimits few;
  // The archive has four entries, three PDFs and the manifest, so the manifest counts towards the
  // limit. Its own counts record no PDFs, and still the limit is the error reported: it comes
  // before the comparison with the manifest.
  few.max_entries = 3;
  EXPECT_EQ(import(work / "many.zip", true, few).error().text(), "同步包条目超过 3 个，已拒绝导入");
  ImportLimits small;
  // Neither PDF passes 1000 bytes, but 600 + 600 = 1200 does, so the limit holds for the sum. The
  // same archive goes in under the default limits below.
  small.max_total_bytes = 1000;
  EXPECT_EQ(import(work / "big.zip", true, small).error().text(), "同步包解压后超过 1000 字节，已拒绝导入");
  EXPECT_TRUE(import(work / "big.zip", true));
}

// The confirmation before an import or pull reads the manifest where the central directory puts
// it, however much comes before: even an entry before it whose header is damaged does not stop it
// (the import, which reads everything, refuses that archive). An archive without a readable
// manifest gets the answer of a walk through it, as it always did.
TEST_F(SyncImport, ThePreviewReadsOnlyTheManifest) {
  const fs::path w = work.path();
  // A fixed seed gives the same bytes in each run. Random bytes hardly compress, so the three
  // pictures put about 24 MiB before the manifest.
  std::mt19937 rng(5);
  std::string noise(8 << 20, '\0');
  for (int i = 0; i < 3; ++i) {
    for (auto& c : noise) c = static_cast<char>(rng());
    write_file(peer_dir / fmt::format("lw_assets/images/7/big-{}.png", i), noise);
  }
  const fs::path ours = export_peer();
  std::vector<PyEntry> many = pictures(2000);
  many.push_back({"pdfs/big.pdf", std::string(1 << 20, 'p'), "stored", {}, 16});
  // Computed before the push, so the manifest counts the entries ahead of it and not itself. It is
  // stored as the last entry, behind 2000 pictures and the PDF.
  many.push_back({"manifest.json", testing::manifest_for(many), "stored"});
  // Three files start out with these same two entries and are then spoiled in three places: the
  // first header, the manifest's header, and the end.
  std::vector<PyEntry> damaged_first = {{"lw_assets/a.png", "x", "stored"}, {"manifest.json", manifest()}};
  python_zips({{w / "many.zip", many},
               {w / "damaged-first.zip", damaged_first},
               {w / "damaged-manifest.zip", damaged_first},
               {w / "truncated.zip", damaged_first},
               {w / "bare.zip", {{"lw_assets/a.png", "x"}}},
               {w / "huge-manifest.zip", {{"manifest.json", std::string(2 << 20, ' ')}}},
               {w / "bad-crc.zip", {{"lw_assets/a.png", "x"}, {"manifest.json", manifest(), "stored"}}}});
  write_file(w / "junk.zip", "hello, not an archive");
  // Replaces bytes by as many others, so whatever follows keeps its offset.
  auto overwrite_at = [](const fs::path& zip, std::size_t at, const std::string& bytes) {
    std::string data = read_file(zip);
    data.replace(at, bytes.size(), bytes);
    write_file(zip, data);
  };
  overwrite_at(w / "damaged-first.zip", 0, "XXXX");
  // PK\3\4 opens a local header, and central directory records begin differently, so the last
  // match is the header of the last entry, the manifest.
  overwrite_at(w / "damaged-manifest.zip", read_file(w / "damaged-manifest.zip").rfind("PK\3\4"), "XXXX");
  // The central directory stands at the end of a ZIP, so the first half of the file has lost it.
  const std::string whole = read_file(w / "truncated.zip");
  write_file(w / "truncated.zip", whole.substr(0, whole.size() / 2));
  // The manifest is stored uncompressed, so its text can be changed in place. The length stays and
  // the CRC no longer fits.
  testing::patch_bytes(w / "bad-crc.zip", "peer-pc", "peer-PC");

  struct Case {
    const char* file;
    const char* file_answer;    // "notes N", or how the error begins
    const char* remote_answer;  // the same for a pull's download
  };
  // One expected answer for each reader: read_remote_manifest words some errors differently. The
  // huge manifest has 2 << 20 = 2097152 bytes, twice the 1048576 allowed.
  const Case cases[] = {
      {"peer-1.zip", "notes 2", "notes 2"},
      {"many.zip", "notes 0", "notes 0"},
      {"damaged-first.zip", "notes 0", "notes 0"},
      {"damaged-manifest.zip", "解析 ZIP 失败: ", "解析云端 ZIP 失败: "},
      {"truncated.zip", "解析 ZIP 失败: ", "解析云端 ZIP 失败: "},
      {"junk.zip", "解析 ZIP 失败: ", "解析云端 ZIP 失败: "},
      {"bare.zip", "ZIP 缺少 manifest.json，不是合法的同步包", "云端 ZIP 缺少 manifest.json"},
      {"huge-manifest.zip", "IO 错误: 条目解压后超过 1048576 字节", "IO 错误: 条目解压后超过 1048576 字节"},
      {"bad-crc.zip", "IO 错误: ", "IO 错误: "},
  };
  auto answer = [](const Result<SyncManifest>& m) {
    return m ? fmt::format("notes {}", m->stats.notes_count) : m.error().text();
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(answer(read_manifest(w / c.file)).starts_with(c.file_answer))
        << c.file << ": " << answer(read_manifest(w / c.file));
    EXPECT_TRUE(answer(read_remote_manifest(w / c.file)).starts_with(c.remote_answer))
        << c.file << ": " << answer(read_remote_manifest(w / c.file));
  }
  EXPECT_EQ(read_manifest(ours)->stats.images_count, 5u);
  EXPECT_FALSE(import(w / "damaged-first.zip", true));
}

// Each file is told before it is extracted, in the archive's order, counting up to the total.
TEST_F(SyncImport, ProgressTellsEachFileInOrderUpToTheTotal) {
  const fs::path zip = export_peer();
  // The manifest is left out because the import does not tell it as a file. The peer's snapshot
  // has 7 entries, so the total is 6.
  std::vector<std::string> files;
  {
    auto reader = ZipReader::open(zip);
    ZipEntry e;
    while (*reader->next(e))
      if (e.name != kManifestEntry) files.push_back(e.name);
  }
  std::vector<FileProgress> told;
  auto guard = RunGuard::acquire(*state);
  auto record = [&](const FileProgress& p) { told.push_back(p); };
  auto r = import_snapshot(*state, zip, true, {}, {}, {}, RunWatch{{}, record});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].current, i + 1);
    EXPECT_EQ(told[i].total, files.size());
    names.push_back(told[i].file_name);
  }
  EXPECT_EQ(names, files);
}

// step_hook is set to a lambda without captures, so it finds the current round's stop source and
// step name here. While the pointer is null the hook does nothing.
std::stop_source* g_stop_at_step = nullptr;
std::string g_stop_step;

// A stop (the program is ending) is heeded until the commit begins: before the import, while it
// extracts, while it writes the safety copy, after it. The import fails with its own text and the
// library, its safety copies included, is as it was.
TEST_F(SyncImport, AStopBeforeTheCommitChangesNothing) {
  const fs::path zip = export_peer();
  const auto before = testing::picture(*state);
  step_hook = [](std::string_view step) {
    if (g_stop_at_step && step == g_stop_step) g_stop_at_step->request_stop();
  };
  // Two kinds of names share this list: app.db and settings.json are matched by stop_at against
  // files being extracted, writes-held and safety-copy by step_hook against steps of the import.
  // An empty name asks for the stop before the call.
  for (std::string at : {"", "app.db", "settings.json", "writes-held", "safety-copy"}) {
    std::stop_source stop;
    if (at.empty()) stop.request_stop();
    g_stop_at_step = &stop;
    g_stop_step = at;
    auto guard = RunGuard::acquire(*state);
    auto stop_at = [&](const FileProgress& p) {
      if (p.file_name == at) stop.request_stop();
    };
    auto r = import_snapshot(*state, zip, true, {}, {0, "import", "2024-05-01 12:00:00"}, "1.0.0",
                             RunWatch{stop.get_token(), stop_at});
    // Cleared before stop goes out of scope and before an ASSERT can leave the round, or the hook
    // would be left with a dangling pointer.
    g_stop_at_step = nullptr;
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().text(), "已取消") << at;
    EXPECT_EQ(testing::picture(*state), before) << at;
    expect_no_leftovers();
  }
  // The hook is global and would reach into later tests. The import after it shows that the stops
  // left both the archive and the guard usable.
  step_hook = nullptr;
  EXPECT_TRUE(import(zip, true));
}

TEST_F(SyncImport, AFailureWhileMovingFilesInUndoesTheMoves) {
  const auto before = testing::picture(*state);
  // Merge mode cannot put a folder where the library has a file.
  write_file(work / "t/settings.json", "{\"new\": 1}");
  write_file(work / "t/pdfs/new.pdf", "new");
  // In the library a.png is a file, here it is a folder, so this path cannot be merged.
  // settings.json and new.pdf have no such conflict; if they were moved in already, they must go
  // out again.
  write_file(work / "t/lw_assets/images/1/a.png/inside.png", "conflict");
  write_file(work / "t/manifest.json",
             testing::manifest_json(1, testing::kAllScopeJson, testing::stats_of_tree(work / "t")));
  run_shell(fmt::format("cd '{}' && zip -q -r '{}' settings.json pdfs lw_assets manifest.json", (work / "t").string(),
                        (work / "conflict.zip").string()));
  auto r = import(work / "conflict.zip", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("无法合并")) << r.error().text();
  EXPECT_EQ(testing::picture(*state), before);
  expect_no_leftovers();
}

TEST_F(SyncImport, AFailureWhenTheDatabaseIsSwappedUndoesEverything) {
  const fs::path zip = export_peer();
  const auto before = testing::picture(*state);
  // A reader that keeps its snapshot open stops the checkpoint that must come before the swap.
  auto reader = database::open_second_connection(dir / "app.db");
  ASSERT_TRUE(reader);
  // BEGIN alone takes no snapshot; the SELECT does. The tag written next lies in the write-ahead
  // log beyond that snapshot, and a full checkpoint cannot finish while the reader holds on to it.
  ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT COUNT(*) FROM notes;"));
  testing::exec_sql(*state, "INSERT INTO tags (name) VALUES ('written after the reader began')");
  // The picture to compare with is taken after the tag, which is a wanted change. That it differs
  // from before shows that a picture does notice a single row.
  const auto with_tag = testing::picture(*state);
  auto r = import(zip, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "数据库正忙，无法完成检查点");
  EXPECT_EQ(testing::picture(*state), with_tag);
  EXPECT_NE(with_tag, before);
  reader->close();
  testing::exec_sql(*state, "INSERT INTO notes (title, content) VALUES ('still usable', '')");
  expect_no_leftovers();
}

TEST_F(SyncImport, LocalSecretsStayAndForeignPasswordsArePurged) {
  // A peer's database with a password sealed elsewhere and a model at the same address.
  crypto::Key other;
  // A key filled with 7s plays the part of another computer: what it seals cannot be opened with
  // the key used here.
  other.fill(7);
  const std::string foreign = *crypto::seal_envelope(other, crypto::Nonce{}, "bob-pw");
  // Model 2 matches the local one in id, provider and address, model 3 has another address, and
  // both arrive without a key.
  std::string db = database_with(
      work.path(), fmt::format("INSERT INTO app_config (key, value) VALUES ('sync.webdav_pw_enc.bob', '{}');"
                               "INSERT INTO ai_models (id, name, provider, api_url, api_key, model_id) VALUES "
                               "(2, 'cloud', 'openai', 'https://api.example/v1', NULL, 'gpt'),"
                               "(3, 'elsewhere', 'openai', 'https://evil.example/v1', NULL, 'gpt')",
                               foreign));
  // The local model's id and provider, at another address.
  std::string moved = database_with(work.path(),
                                    "INSERT INTO ai_models (id, name, provider, api_url, api_key, model_id) VALUES "
                                    "(2, 'cloud', 'openai', 'https://evil.example/v1', NULL, 'gpt')");
  python_zips({{work / "peer.zip", {{"app.db", db}, {"manifest.json", manifest()}}},
               {work / "moved.zip", {{"app.db", moved}, {"manifest.json", manifest()}}}});
  log::ScopedCapture capture;
  auto r = import(work / "peer.zip", true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(**crypto::load_webdav_password(state->db, "alice"), "alice-pw");
  EXPECT_FALSE(database::get_config_value(state->db, "sync.webdav_pw_enc.bob")->has_value());
  auto lines = capture->messages(kLogTarget);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "同步后已清理 1 个失效的 WebDAV 密码条目（换设备导致）"),
            lines.end());
  auto key_of = [&](int id) {
    auto conn = state->db.lock();
    return *(*conn)->query_row(
        "SELECT api_key FROM ai_models WHERE id = ?1",
        [](const sqlite::Row& row) { return row.get<std::optional<std::string>>(0); }, id);
  };
  EXPECT_EQ(key_of(2), std::optional<std::string>(testing::kLocalApiKey));
  EXPECT_EQ(key_of(3), std::nullopt);

  // Before this import, model 2 has its key back. The new database keeps its id and provider but
  // changes the address, and the key must not follow it there.
  ASSERT_TRUE(import(work / "moved.zip", true));
  EXPECT_EQ(key_of(2), std::nullopt);
}

TEST_F(SyncImport, AnArchiveWithoutDatabaseKeepsTheConnectionAndStillPurges) {
  crypto::Key other;
  other.fill(9);
  testing::exec_sql(*state, fmt::format("INSERT INTO app_config (key, value) VALUES ('sync.webdav_pw_enc.old', '{}')",
                                        *crypto::seal_envelope(other, crypto::Nonce{}, "x")));
  // Brings pictures and settings but no notes, so the database is not replaced. The purge must run
  // all the same: the entry sealed with the other key goes, alice's stays.
  auto r = import(export_peer({false, true, false, false, true}), false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->database_replaced);
  EXPECT_EQ(titles(*state).front(), "B note one");
  EXPECT_FALSE(database::get_config_value(state->db, "sync.webdav_pw_enc.old")->has_value());
  EXPECT_TRUE(database::get_config_value(state->db, "sync.webdav_pw_enc.alice")->has_value());
}

TEST_F(SyncImport, DirectoryEntriesMakeFoldersEvenEmptyOnes) {
  // The manifest counts one PDF and nothing for sources/empty/, so a folder entry does not count
  // as a file. deep and er have no entries of their own and must be made for x.pdf.
  python_zip(work / "dirs.zip", {{"manifest.json", counting({.pdfs_count = 1, .assets_size = 1})},
                                 {"sources/empty/", ""},
                                 {"pdfs/deep/er/x.pdf", "x"}});
  ASSERT_TRUE(import(work / "dirs.zip", false));
  EXPECT_TRUE(fs::is_directory(dir / "sources/empty"));
  EXPECT_EQ(read_file(dir / "pdfs/deep/er/x.pdf"), "x");
}

TEST(SyncEntryNames, WhereEachNameMayGo) {
  using V = std::vector<std::string>;
  struct {
    const char* name;
    // The path parts, or nullopt where the name must be refused. A backslash separates parts like
    // a slash, and a trailing slash adds none. At the top level app.db is accepted in exactly that
    // spelling: App.DB, app.db-wal, app.db/ and even app.dbx/y are refused, while sub/app.db is an
    // ordinary file.
    std::optional<V> comps;
  } cases[] = {
      {"app.db", V{"app.db"}},
      {"settings.json", V{"settings.json"}},
      {"lw_assets/images/12/a.png", V{"lw_assets", "images", "12", "a.png"}},
      {"lw_assets\\images\\a.png", V{"lw_assets", "images", "a.png"}},
      {"pdfs/", V{"pdfs"}},
      {"sub/app.db", V{"sub", "app.db"}},
      {"../x", std::nullopt},
      {"/x", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"C:x", std::nullopt},
      {"a/b:c", std::nullopt},
      {"a/./b", std::nullopt},
      {"a/ . /b", std::nullopt},
      {"a//b", std::nullopt},
      {"", std::nullopt},
      {"App.DB", std::nullopt},
      {"app.db-wal", std::nullopt},
      {"APP.DB-shm", std::nullopt},
      {"app.db/", std::nullopt},
      {"app.db. ", std::nullopt},
      {"app.dbx/y", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_entry_components(c.name), c.comps) << c.name;
  EXPECT_EQ(*safe_entry_target("/data", "pdfs/1.pdf"), fs::path("/data/pdfs/1.pdf"));
}

}  // namespace
}  // namespace lorewell::services::sync
