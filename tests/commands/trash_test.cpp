/*
 * Drives the commands that trash, restore, list and permanently delete notes, then checks the JSON
 * or error text they return, the rows in the database, the files on disk and the captured log.
 * Notes are inserted with plain SQL but trashed through the real command, and single columns are
 * then adjusted with SQL where a test needs fixed values. Deleting for good accepts only trashed
 * notes, so those tests trash first. Log capture starts after the setup, so the lines compared
 * come from the command under test alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/command_driver.hpp"
#include "util/log.hpp"

namespace lorewell::commands {
namespace {

namespace fs = std::filesystem;

class TrashCommands : public testing::CommandDriver {
 protected:
  // The id is read under the same lock as the insert, because last_insert_rowid reports the
  // connection's latest insert and another one in between would change it. The content is the
  // single letter x, so the searches in these tests can match only by title.
  std::int64_t note(const std::string& title, std::optional<std::string> source = std::nullopt) {
    auto conn = state->db.lock();
    EXPECT_TRUE(
        (*conn)->execute("INSERT INTO notes (title, content, source_file_path) VALUES (?1, 'x', ?2)", title, source));
    return (*conn)->last_insert_rowid();
  }
  // Trashes through the command, then overwrites deleted_at if a time is given. Fixed times make
  // the list order independent of how fast the test runs; without one the command's own stamp
  // stays.
  void trash(std::int64_t id, const std::string& when = "") {
    ok("soft_delete_note", fmt::format(R"({{"id": {}}})", id));
    if (!when.empty()) exec(fmt::format("UPDATE notes SET deleted_at = '{}' WHERE id = {}", when, id));
  }
  // Parent folders are made first, since ofstream does not create them. The stream is a temporary,
  // so the file is closed when the statement ends.
  void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "data";
  }
  // Unwraps the result without a check, so the query must return a row whose first column is an
  // integer. A condition works too and gives 1 or 0.
  std::int64_t count(const std::string& sql) {
    auto conn = state->db.lock();
    return *(*conn)->query_row(sql, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); });
  }
};

TEST_F(TrashCommands, SoftDeleteAndRestore) {
  std::int64_t id = note("a");
  // An old stamp makes any write to updated_at visible; the last check expects it unchanged after
  // trashing and restoring.
  exec(fmt::format("UPDATE notes SET updated_at = '2000-01-01 00:00:00' WHERE id = {}", id));
  EXPECT_TRUE(ok("soft_delete_note", fmt::format(R"({{"id": {}}})", id)).is_null());
  EXPECT_EQ(count(fmt::format("SELECT deleted_at IS NOT NULL FROM notes WHERE id = {}", id)), 1);
  // Trashing twice gives the same error as an id that does not exist, and so do the other two
  // commands for a note outside the trash.
  struct {
    const char* command;
    std::string args;
    std::string error;
  } cases[] = {
      {"soft_delete_note", fmt::format(R"({{"id": {}}})", id), fmt::format("未找到: 笔记 {} 不存在或已在回收站", id)},
      {"soft_delete_note", R"({"id": 404})", "未找到: 笔记 404 不存在或已在回收站"},
      {"restore_note", R"({"id": 404})", "未找到: 笔记 404 不存在或不在回收站"},
      {"permanent_delete_note", R"({"id": 404})", "未找到: 笔记 404 不存在或不在回收站"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.command, c.args), c.error) << c.command << c.args;

  EXPECT_TRUE(ok("restore_note", fmt::format(R"({{"id": {}}})", id)).is_null());
  EXPECT_EQ(fails("restore_note", fmt::format(R"({{"id": {}}})", id)),
            fmt::format("未找到: 笔记 {} 不存在或不在回收站", id));
  // Deleting for good needs the trash first.
  EXPECT_EQ(fails("permanent_delete_note", fmt::format(R"({{"id": {}}})", id)),
            fmt::format("未找到: 笔记 {} 不存在或不在回收站", id));
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM notes WHERE id = {} AND deleted_at IS NULL AND updated_at = "
                              "'2000-01-01 00:00:00'",
                              id)),
            1);
}

TEST_F(TrashCommands, ListTrashPagesNewestFirst) {
  // Trash times run a, c, b while ids run a, b, c, so the expected b, c, a matches neither rising
  // nor falling id order.
  std::int64_t a = note("a"), b = note("b"), c = note("c");
  note("live");
  trash(a, "2024-01-01 00:00:01");
  trash(b, "2024-01-01 00:00:03");
  trash(c, "2024-01-01 00:00:02");
  Json page = ok("list_trash");
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["page_size"], 20);
  std::vector<std::int64_t> ids;
  for (const auto& n : page["items"]) ids.push_back(n["id"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{b, c, a}));
  // Zero is raised to 1 for both values, null takes the default page, and a size of 500 is cut to
  // 100. The last case guards the offset: (2^64 - 2) * 100 wraps to -200 as a signed 64-bit
  // number, and SQLite treats a negative OFFSET as 0, so a wrapped product would show the first
  // page instead of nothing.
  struct {
    const char* args;
    std::uint64_t page, size;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {R"({"page": 0, "pageSize": 0})", 1, 1, {b}},
      {R"({"page": 2, "pageSize": 1})", 2, 1, {c}},
      {R"({"page": null, "pageSize": 500})", 1, 100, {b, c, a}},
      {R"({"page": 18446744073709551615, "pageSize": 100})", 18446744073709551615ull, 100, {}},
  };
  for (const auto& cse : cases) {
    Json p = ok("list_trash", cse.args);
    std::vector<std::int64_t> got;
    for (const auto& n : p["items"]) got.push_back(n["id"]);
    EXPECT_EQ(got, cse.ids) << cse.args;
    EXPECT_EQ(p["page"].get<std::uint64_t>(), cse.page) << cse.args;
    EXPECT_EQ(p["page_size"].get<std::uint64_t>(), cse.size) << cse.args;
  }
  // A negative size is refused while the arguments are parsed, not raised to 1 as zero is.
  EXPECT_EQ(fails("list_trash", R"({"pageSize": -5})"),
            "invalid args `pageSize` for command `list_trash`: invalid value: integer `-5`, expected u64");
}

TEST_F(TrashCommands, TrashItemsCarryWhenTheyWereTrashedAndOtherListsDoNot) {
  std::int64_t old_change = note("changed long ago"), unrecorded = note("trashed before times were kept");
  note("live");
  exec(fmt::format("UPDATE notes SET updated_at = '2020-01-01 00:00:00' WHERE id = {}", old_change));
  trash(old_change, "2024-03-04 05:06:07");
  trash(unrecorded);
  // Clears only the time, so the note is still in the trash but has no record of when. SQLite
  // sorts NULL below other values, which puts it last in a newest-first list.
  exec(fmt::format("UPDATE notes SET deleted_at = NULL WHERE id = {}", unrecorded));

  Json items = ok("list_trash")["items"];
  ASSERT_EQ(items.size(), 2u);
  Json first = items[0];
  EXPECT_EQ(first["id"], old_change);
  EXPECT_EQ(first["deleted_at"], "2024-03-04 05:06:07");
  EXPECT_EQ(first["updated_at"], "2020-01-01 00:00:00");
  EXPECT_TRUE(items[1]["deleted_at"].is_null());
  // The note's own keys, in their order, then the one more.
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // The other two notes are trashed, so the first item here is the live one.
  Json live = ok("list_notes", R"({"query": {}})")["items"][0];
  std::vector<std::string> note_keys;
  for (const auto& [key, value] : live.items()) note_keys.push_back(key);
  note_keys.push_back("deleted_at");
  EXPECT_EQ(keys, note_keys);
  EXPECT_FALSE(ok("get_note", fmt::format(R"({{"id": {}}})", old_change)).contains("deleted_at"));
}

TEST_F(TrashCommands, TrashAllHidesEverything) {
  note("one word"), note("two word");
  // Trashed beforehand, so the first run reports 2 and not 3, while the trash afterwards holds all
  // three.
  std::int64_t already = note("three");
  trash(already);
  EXPECT_EQ(ok("trash_all_notes"), 2);
  EXPECT_EQ(ok("trash_all_notes"), 0);
  EXPECT_EQ(ok("list_trash")["total"], 3);
  EXPECT_EQ(ok("list_notes", R"({"query": {}})")["total"], 0);
  // One query is a whole word of two titles and the other a fragment from inside it; neither may
  // find a trashed note.
  EXPECT_EQ(ok("search_notes", R"({"query": "word"})"), Json::array());
  EXPECT_EQ(ok("search_notes", R"({"query": "ord"})"), Json::array());
}

TEST_F(TrashCommands, PermanentDeleteRemovesTheRowItsLinksAndItsOwnFiles) {
  std::int64_t pdf = note("from pdf");
  // The path contains the note's own id, which is known only after the insert, hence the separate
  // update.
  exec(fmt::format("UPDATE notes SET source_file_path = 'pdfs/{0}.pdf', source_file_type = 'pdf' WHERE id = {0}", pdf));
  std::int64_t other = note("other");
  // The link runs both ways, so deleting one note must clear rows where it is the source and rows
  // where it is the target. The other note's tag row has to stay, which leaves 1 and 0 in the
  // counts below.
  exec(fmt::format(R"(
    INSERT INTO tags (id, name) VALUES (1, 't');
    INSERT INTO note_tags (note_id, tag_id) VALUES ({0}, 1), ({1}, 1);
    INSERT INTO note_links (source_id, target_id) VALUES ({0}, {1}), ({1}, {0});
  )",
                   pdf, other));
  touch(dir / fmt::format("pdfs/{}.pdf", pdf));
  touch(dir / fmt::format("lw_assets/images/{}/a.png", pdf));
  touch(dir / fmt::format("lw_assets/images/{}/b.png", other));
  trash(pdf);
  log::ScopedCapture logs;
  EXPECT_TRUE(ok("permanent_delete_note", fmt::format(R"({{"id": {}}})", pdf)).is_null());
  EXPECT_FALSE(fs::exists(dir / fmt::format("pdfs/{}.pdf", pdf)));
  EXPECT_FALSE(fs::exists(dir / fmt::format("lw_assets/images/{}", pdf)));
  EXPECT_TRUE(fs::exists(dir / fmt::format("lw_assets/images/{}/b.png", other)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_tags"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_links"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'pdf'"), 0);
  EXPECT_EQ(logs->messages("lorewell_lib::services::trash"),
            (std::vector<std::string>{fmt::format("已删除笔记 {} 源文件: pdfs/{}.pdf", pdf, pdf)}));
  EXPECT_EQ(fails("permanent_delete_note", fmt::format(R"({{"id": {}}})", pdf)),
            fmt::format("未找到: 笔记 {} 不存在或不在回收站", pdf));
}

TEST_F(TrashCommands, EmptyTrashLeavesFilesThatAreNotTheNotesOwn) {
  testing::TempDir outside;
  touch(outside / "mine.md");
  std::int64_t md = note("opened from disk", (outside / "mine.md").string());
  std::int64_t doc = note("word");
  exec(fmt::format("UPDATE notes SET source_file_path = 'sources/{0}.docx' WHERE id = {0}", doc));
  touch(dir / fmt::format("sources/{}.docx", doc));
  touch(dir / "settings.json");
  std::int64_t live = note("live");
  touch(dir / fmt::format("pdfs/{}.pdf", live));
  // Rows that name files which are not their own: the database, the settings, another note's file.
  std::int64_t hostile1 = note("h1", "app.db");
  std::int64_t hostile2 = note("h2", "settings.json");
  std::int64_t hostile3 = note("h3", fmt::format("pdfs/{}.pdf", live));
  // Starts inside pdfs but resolves to the database beside it, so looking at the first folder of
  // the path is not enough to tell whose file it is.
  std::int64_t hostile4 = note("h4", "pdfs/../app.db");
  for (auto id : {md, doc, hostile1, hostile2, hostile3, hostile4}) trash(id);
  log::ScopedCapture logs;
  // The six are md, doc and the four rows above. Only the docx goes from disk, yet the summary
  // line counts the assets of all 6 notes as handled.
  EXPECT_EQ(ok("empty_trash"), 6);
  EXPECT_TRUE(fs::exists(outside / "mine.md"));
  EXPECT_FALSE(fs::exists(dir / fmt::format("sources/{}.docx", doc)));
  EXPECT_TRUE(fs::exists(dir / "app.db"));
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
  EXPECT_TRUE(fs::exists(dir / fmt::format("pdfs/{}.pdf", live)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
  auto lines = logs->messages("lorewell_lib::services::trash");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "清空回收站: DB 删除 6 条，清理 6 个笔记的资产");

  // Captured lines add up, so they are cleared before the second run, whose single summary line is
  // compared exactly.
  logs->clear();
  EXPECT_EQ(ok("empty_trash"), 0);
  EXPECT_EQ(logs->messages("lorewell_lib::services::trash"),
            std::vector<std::string>{"清空回收站: DB 删除 0 条，清理 0 个笔记的资产"});
}

}  // namespace
}  // namespace lorewell::commands
