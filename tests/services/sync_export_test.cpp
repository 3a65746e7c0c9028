/*
 * Exports a populated library to a ZIP and checks the result from outside, with unzip, Python's
 * zipfile and the program's own ZipReader. export_to takes the run guard, calls export_to_file and
 * lets the guard go again, while tests that need progress calls or a stop token take the guard
 * themselves and pass a RunWatch. What was written is read back through python_listing, names_in
 * and entry and compared with the files and rows populate made. Failed and stopped exports are
 * judged by what they leave on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "support/sync_library.hpp"

namespace lorewell::services::sync {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_shell;
using testing::write_file;

// The flags go by position: notes, images and PDFs come first and settings last, as the cases of
// ScopeDecidesEntriesAndCounts show.
constexpr SyncScope kAll{true, true, true, true, true};

class SyncExport : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    testing::populate(*state);
  }

  // The guard lives until the return, so a test can export several times in a row but must not
  // hold a guard of its own while it calls this: a second acquire fails, as OneRunAtATime shows.
  // The error is handed back for the caller to judge.
  Result<SyncResult> export_to(const fs::path& target, const SyncScope& scope = kAll) {
    auto guard = RunGuard::acquire(*state);
    EXPECT_TRUE(guard);
    return export_to_file(*state, scope, "1.0.0", target);
  }

  // The archive's entries as Python's zipfile sees them: name, method, Unix mode, time.
  Json python_listing(const fs::path& zip) {
    // testzip reads each entry and checks its CRC before anything is listed. A row holds, by
    // index, 0 name, 1 method, 2 Unix mode (the upper half of external_attr), 3 time, 4 the UTF-8
    // flag, 5 and 6 the timestamp from the central directory and from the local header. To reach
    // the local extra field, local() skips the 30 fixed bytes and the name. The script stands in
    // single quotes, so neither it nor the path may contain one.
    std::string out = run_shell(fmt::format(
        "python3 -c 'import json,struct,sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
        "f=open(sys.argv[1],\"rb\")\n"
        // The modification time of an extra block's extended-timestamp field, or None.
        "def ut(x):\n"
        " while len(x)>=4:\n"
        "  i,n=struct.unpack(\"<HH\",x[:4])\n"
        "  if i==0x5455 and n>=5 and x[4]&1: return struct.unpack(\"<I\",x[5:9])[0]\n"
        "  x=x[4+n:]\n"
        "def local(i):\n"
        " f.seek(i.header_offset)\n"
        " h=f.read(30)\n"
        " n,e=struct.unpack(\"<HH\",h[26:30])\n"
        " f.seek(i.header_offset+30+n)\n"
        " return f.read(e)\n"
        "print(json.dumps([[i.filename,i.compress_type,i.external_attr>>16,list(i.date_time),i.flag_bits&0x800,"
        "ut(i.extra),ut(local(i))] for i in z.infolist()]))' '{}'",
        zip.string()));
    auto parsed = json::parse(out);
    EXPECT_TRUE(parsed) << out;
    return parsed ? *parsed : Json();
  }

  // The entry names, read back with our own reader.
  std::vector<std::string> names_in(const fs::path& zip) {
    std::vector<std::string> names;
    auto reader = ZipReader::open(zip);
    EXPECT_TRUE(reader);
    ZipEntry e;
    while (reader && *reader->next(e)) names.push_back(e.name);
    return names;
  }

  // The bytes of one entry.
  std::string entry(const fs::path& zip, std::string_view name) {
    // The reader goes forward through the archive, so an entry's bytes are taken while it is the
    // current one.
    auto reader = ZipReader::open(zip);
    EXPECT_TRUE(reader);
    ZipEntry e;
    while (*reader->next(e)) {
      if (e.name != name) continue;
      std::string data;
      auto r = reader->read_data(
          [&](const char* d, std::size_t n) -> Result<void> {
            data.append(d, n);
            return {};
          },
          1ull << 32);
      EXPECT_TRUE(r);
      return data;
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
  }
};

TEST_F(SyncExport, SnapshotOpensInOtherToolsWithTheEntriesInOrder) {
  const fs::path zip = dir / "out" / "snap.zip";
  fs::create_directories(zip.parent_path());
  write_file(dir / "lw_assets/images/3/名字 with space.png", "cjk");
  auto result = export_to(zip);
  ASSERT_TRUE(result) << result.error().text();
  run_shell("unzip -t -qq '" + zip.string() + "'");

  Json listing = python_listing(zip);
  // The eight are app.db, three pictures, one PDF, one source file, settings.json and
  // manifest.json. It has to be an ASSERT, because the lines below index from both ends.
  ASSERT_GE(listing.size(), 8u);
  EXPECT_EQ(listing.front()[0], "app.db");
  EXPECT_EQ(listing.back()[0], "manifest.json");
  EXPECT_EQ(listing[listing.size() - 2][0], "settings.json");
  std::vector<std::string> names;
  for (const auto& e : listing) {
    names.push_back(e[0]);
    EXPECT_EQ(e[1], 8) << e[0];              // deflate
    EXPECT_EQ(e[2], 0100644) << e[0];        // a regular file, 0644
    EXPECT_EQ(e[3], listing[0][3]) << e[0];  // one time for all
    EXPECT_FALSE(e[0].get<std::string>().ends_with("/"));
  }
  // Folder order, then the files of each folder.
  auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("lw_assets/images/1/a.png"), pos("pdfs/1.pdf"));
  EXPECT_LT(pos("pdfs/1.pdf"), pos("sources/2.docx"));
  // pos gives names.size() for a name that is absent, so a smaller value means the entry was
  // found.
  EXPECT_LT(pos("lw_assets/images/3/名字 with space.png"), static_cast<long>(names.size()));
  EXPECT_EQ(listing[pos("lw_assets/images/3/名字 with space.png")][4], 0x800);  // marked UTF-8

  // The DOS time is the export's moment in UTC.
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  EXPECT_EQ(listing[0][3][0], utc.tm_year + 1900);
  // Hour and minute are turned into minutes, so an export at 13:59 checked at 14:00 compares 839
  // with 840 and passes, where comparing hours alone would fail.
  EXPECT_NEAR(listing[0][3][3].get<int>() * 60 + listing[0][3][4].get<int>(), utc.tm_hour * 60 + utc.tm_min, 2);
  // The extended-timestamp field, which unzip restores from, holds the moment itself (the tests
  // run eight hours east of UTC).
  for (const auto& e : listing) {
    // A local time taken for UTC would be off by 8 * 3600 = 28800 seconds, far beyond the 120
    // allowed. The ZIP format keeps the two copies separately, so both are checked.
    EXPECT_NEAR(e[5].get<double>(), static_cast<double>(now), 120) << e[0] << " (central directory)";
    EXPECT_NEAR(e[6].get<double>(), static_cast<double>(now), 120) << e[0] << " (local header)";
  }

  std::string manifest = entry(zip, "manifest.json");
  EXPECT_TRUE(manifest.starts_with("{\n  \"schemaVersion\": 1,\n  \"device\": ")) << manifest;
  EXPECT_TRUE(manifest.ends_with("}"));
  EXPECT_NE(manifest.find("\n  \"scope\": {\n    \"notes\": true,"), std::string::npos) << manifest;
  auto parsed = deserialize_sync_manifest(manifest);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->app_version, "1.0.0");
  const SyncStats& s = result->stats;
  EXPECT_EQ(s.notes_count, 2u);  // the trashed note is in the copy, not in the count
  EXPECT_EQ(s.folders_count, 1u);
  EXPECT_EQ(s.tags_count, 2u);
  EXPECT_EQ(s.images_count, 3u);
  EXPECT_EQ(s.pdfs_count, 1u);
  EXPECT_EQ(s.sources_count, 1u);
  // The string is the five asset files' contents joined: 7 + 7 + 5 + 6 + 3 = 28 bytes. The
  // database, settings.json and the manifest are not part of this size.
  EXPECT_EQ(s.assets_size, std::string("A-png-aA-png-bA-pdfA-docxcjk").size());
  EXPECT_EQ(json::dump(serialize_sync_stats(parsed->stats)), json::dump(serialize_sync_stats(s)));
  // The temporary copy of the database in the data directory has to be gone once the export
  // returns.
  EXPECT_FALSE(fs::exists(dir / ".sync-tmp-app.db"));
}

TEST_F(SyncExport, ScopeDecidesEntriesAndCounts) {
  struct {
    SyncScope scope;
    std::vector<std::string> entries;
    std::uint64_t notes, images, pdfs;
  } cases[] = {
      {{false, false, false, false, false}, {"manifest.json"}, 0, 0, 0},
      {{false, true, false, false, false},
       {"lw_assets/images/1/a.png", "lw_assets/images/2/b.png", "manifest.json"},
       0,
       2,
       0},
      {{true, false, true, false, false}, {"app.db", "pdfs/1.pdf", "manifest.json"}, 2, 0, 1},
      {{false, false, false, false, true}, {"settings.json", "manifest.json"}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const fs::path zip = dir / "scoped.zip";
    auto r = export_to(zip, c.scope);
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> names = names_in(zip);
    std::sort(names.begin(), names.end());
    auto want = c.entries;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    EXPECT_EQ(r->stats.notes_count, c.notes);
    EXPECT_EQ(r->stats.images_count, c.images);
    EXPECT_EQ(r->stats.pdfs_count, c.pdfs);
    if (!c.scope.notes) {
      EXPECT_EQ(r->stats.folders_count + r->stats.tags_count, 0u);
    }
    fs::remove(zip);
  }
  // Missing folders and settings are left out, not errors.
  fs::remove_all(dir / "pdfs");
  fs::remove(dir / "settings.json");
  auto r = export_to(dir / "x.zip");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->stats.pdfs_count, 0u);
}

// Unsaved drafts belong to this computer's page, never to a snapshot.
TEST_F(SyncExport, DraftsStayOnThisComputer) {
  write_file(state->data_dir / "drafts" / "note-1.json", R"({"title":"t","content":"unsaved"})");
  const fs::path zip = dir / "snap.zip";
  ASSERT_TRUE(export_to(zip));
  for (const auto& name : names_in(zip)) EXPECT_FALSE(name.starts_with("drafts")) << name;
  // Without this, an archive with no entries would pass the loop above.
  EXPECT_FALSE(names_in(zip).empty());
}

TEST_F(SyncExport, SecretsStayOnThisComputer) {
  const std::string envelope = **database::get_config_value(state->db, "sync.webdav_pw_enc.alice");
  const fs::path zip = dir / "snap.zip";
  ASSERT_TRUE(export_to(zip));
  // The search goes over the raw bytes of the file, not over its rows: SQLite can leave deleted
  // content in free pages, where a query would miss it but a reader of the file would not.
  std::string db = entry(zip, "app.db");
  EXPECT_EQ(db.find(envelope), std::string::npos);
  EXPECT_EQ(db.find(testing::kLocalApiKey), std::string::npos);
  EXPECT_EQ(db.find("sync.webdav_pw_enc."), std::string::npos);
  // The copy opens, with the rest of the data.
  write_file(dir / "copy" / "app.db", db);
  auto copy = sqlite::Connection::open(dir / "copy" / "app.db");
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy->query_row("SELECT COUNT(*) FROM notes", [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }),
            3);
  EXPECT_EQ(*copy->query_row("SELECT COUNT(*) FROM ai_models WHERE api_key IS NOT NULL",
                             [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }),
            0);
  // The live database keeps both.
  EXPECT_EQ(**database::get_config_value(state->db, "sync.webdav_pw_enc.alice"), envelope);
  exec("SELECT 1");
  auto conn = state->db.lock();
  EXPECT_EQ(*(*conn)->query_row("SELECT api_key FROM ai_models WHERE provider = 'openai'",
                                [](const sqlite::Row& r) { return r.get<std::string>(0); }),
            testing::kLocalApiKey);
}

TEST_F(SyncExport, LinksAreFollowedOnlyToFilesInsideTheDataDirectory) {
  testing::TempDir outside;
  write_file(outside / "private.txt", "outside secret");
  fs::create_directories(outside / "folder");
  write_file(outside / "folder" / "in-folder.txt", "outside folder");
  // Four links, four cases: a link to a file inside the data directory is stored with that file's
  // content, a link to a file outside is left out, and links to folders are not entered, whether
  // they lead outside or, like inner-folder, back inside.
  fs::create_symlink(dir / "pdfs/1.pdf", dir / "pdfs/link.pdf");
  fs::create_symlink(outside / "private.txt", dir / "pdfs/out.pdf");
  fs::create_directory_symlink(outside / "folder", dir / "lw_assets/linked-folder");
  fs::create_directory_symlink(dir / "sources", dir / "lw_assets/inner-folder");
  const fs::path zip = dir / "snap.zip";
  auto r = export_to(zip);
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> names = names_in(zip);
  EXPECT_NE(std::find(names.begin(), names.end(), "pdfs/link.pdf"), names.end());
  EXPECT_EQ(entry(zip, "pdfs/link.pdf"), "A-pdf");
  for (const auto& n : names) {
    EXPECT_EQ(n.find("out.pdf"), std::string::npos);
    EXPECT_EQ(n.find("linked-folder"), std::string::npos);
    EXPECT_EQ(n.find("inner-folder"), std::string::npos);
  }
  EXPECT_EQ(r->stats.pdfs_count, 2u);
}

TEST(SyncExportPaths, QuotesInTheDataDirectoryAndAStaleCopy) {
  testing::TempDir root;
  // The apostrophe would end a single-quoted SQL or shell string early, so a path pasted into one
  // unescaped would make this export fail.
  const fs::path data = root / "it's data";
  fs::create_directories(data);
  auto st = testing::make_state(data);
  testing::exec_sql(*st, "INSERT INTO notes (title, content) VALUES ('q', 'x')");
  write_file(data / ".sync-tmp-app.db", "left by a crash");
  auto guard = RunGuard::acquire(*st);
  auto r = export_to_file(*st, kAll, "1.0.0", root / "snap.zip");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->stats.notes_count, 1u);
  EXPECT_FALSE(fs::exists(data / ".sync-tmp-app.db"));
}

TEST_F(SyncExport, AFailedExportLeavesTheTargetAsItWas) {
  auto missing = export_to(dir / "no-such-folder" / "snap.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "IO 错误: No such file or directory (os error 2)");

  write_file(dir / "old.zip", "previous export");
  {
    // The inner block gives the lock back before the export asks for it. The poisoned lock makes
    // the export fail while an earlier snapshot stands at the target.
    auto conn = state->db.lock();
    conn->poison();
  }
  auto poisoned = export_to(dir / "old.zip");
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(read_file(dir / "old.zip"), "previous export");
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

// The snapshot holds the whole library: the user's alone, whatever the umask lets through.
TEST_F(SyncExport, TheSnapshotFileIsTheUsersAlone) {
  for (mode_t mask : {022, 077}) {
    // The umask belongs to the whole process, so it is put back right after the export, before an
    // ASSERT can leave the test. With 022 a file created in the usual way as 0666 would end up
    // 0644, so 0600 has to come from the export itself.
    const mode_t old = ::umask(mask);
    const fs::path zip = dir / fmt::format("snap-{:o}.zip", mask);
    auto r = export_to(zip);
    ::umask(old);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(testing::file_mode(zip), 0600u) << std::oct << mask;
  }
}

// Each entry is told before it is written, in the archive's order, counting up to the total.
TEST_F(SyncExport, ProgressTellsEachEntryInOrderUpToTheTotal) {
  for (const SyncScope& scope : {kAll, SyncScope{.images = true, .settings = true}}) {
    const fs::path zip = dir / "progress.zip";
    std::vector<FileProgress> told;
    auto guard = RunGuard::acquire(*state);
    auto record = [&](const FileProgress& p) { told.push_back(p); };
    auto r = export_to_file(*state, scope, "1.0.0", zip, RunWatch{{}, record});
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].current, i + 1);
      // The total has to be right from the first call on, before anything was written. With kAll
      // that is 7: the database, two pictures, a PDF, a source file, settings and the manifest.
      // The second scope gives 4.
      EXPECT_EQ(told[i].total, told.size());
      names.push_back(told[i].file_name);
    }
    EXPECT_EQ(names, names_in(zip)) << scope.notes;
  }
}

// A stop (the program is ending) ends an export wherever it is: before it begins, at the database
// copy, at a file of several pieces, at the last entry. It fails with its own text and leaves
// nothing: no target, no unfinished file beside it, no temporary in the data directory.
TEST_F(SyncExport, AStoppedExportLeavesNothingBehind) {
  write_file(dir / "lw_assets/images/4/big.png", std::string(1 << 20, 'b'));
  const fs::path out = dir / "out";
  fs::create_directories(out);
  for (std::string at : {"", "app.db", "lw_assets/images/4/big.png", "manifest.json"}) {
    std::stop_source stop;
    if (at.empty()) stop.request_stop();
    auto guard = RunGuard::acquire(*state);
    // The progress call comes before the entry is written, so asking for the stop here reaches the
    // export just ahead of the named entry.
    auto stop_at = [&](const FileProgress& p) {
      if (p.file_name == at) stop.request_stop();
    };
    auto r = export_to_file(*state, kAll, "1.0.0", out / "snap.zip", RunWatch{stop.get_token(), stop_at});
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().text(), "已取消") << at;
    // out holds nothing but what this export puts there, so it must be empty again.
    EXPECT_TRUE(fs::is_empty(out)) << at;
    for (auto& e : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".sync-tmp")) << at << ": " << e.path();
  }
}

TEST_F(SyncExport, OneRunAtATime) {
  // The first guard stays alive while the second is asked for; acquire then answers with an error
  // instead of waiting.
  auto first = RunGuard::acquire(*state);
  ASSERT_TRUE(first);
  auto second = RunGuard::acquire(*state);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "另一个同步任务正在进行，请稍后再试");
}

}  // namespace
}  // namespace lorewell::services::sync
