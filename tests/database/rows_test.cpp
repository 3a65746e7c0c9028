/*
 * Runs the note, tag and task statements and row readers against the fixture's database, then
 * checks the folder, search-text and title helpers on plain values. Fixture tests set up rows with
 * exec or insert_note and read them back either through functions that take state->db and lock it
 * themselves, or through a guard from state->db.lock() when a raw connection is needed. Error
 * texts are compared whole, so prefix, wording and column index are all part of the contract.
 */
#include <gtest/gtest.h>

#include "database/notes.hpp"
#include "database/rows.hpp"
#include "support/app_fixture.hpp"

namespace lorewell::database {
namespace {

using testing::AppFixture;

class NoteStatements : public AppFixture {};

TEST_F(NoteStatements, InsertReadsBackTheStoredRow) {
  auto note = insert_note(state->db, NoteInput{"Title", "a b\nc", std::nullopt});
  ASSERT_TRUE(note) << note.error().text();
  EXPECT_GT(note->id, 0);
  // The count is characters minus spaces, and the newline counts: "a b\nc" has 5 characters and
  // one space, giving 4.
  EXPECT_EQ(note->word_count, 4);
  EXPECT_FALSE(note->folder_id);
  EXPECT_FALSE(note->is_daily);
  EXPECT_FALSE(note->is_pinned);
  EXPECT_EQ(note->created_at.size(), 19u);

  auto bad_folder = insert_note(state->db, NoteInput{"x", "", 999});
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error().text(), "数据库错误: FOREIGN KEY constraint failed");
}

TEST_F(NoteStatements, AbsenceIsReportedThreeWays) {
  auto note = *insert_note(state->db, NoteInput{"t", "c", std::nullopt});
  exec("UPDATE notes SET is_deleted = 1 WHERE id = " + std::to_string(note.id));

  EXPECT_TRUE(update_note_source_file(state->db, note.id, "pdfs/1.pdf", "pdf"));  // trashed notes too
  auto fetched = fetch_note(state->db, note.id);
  // Two layers are checked: the outer result says the query ran, the inner optional says a row was
  // found. An unknown id gives success with an empty optional.
  ASSERT_TRUE(fetched && *fetched);
  EXPECT_EQ((*fetched)->source_file_path, "pdfs/1.pdf");
  EXPECT_TRUE(update_note_source_file(state->db, note.id, std::nullopt, "md"));
  EXPECT_FALSE((*fetch_note(state->db, note.id))->source_file_path);

  auto missing = update_note_source_file(state->db, 4242, "x", "pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "未找到: 笔记 4242 不存在");

  auto none = fetch_note(state->db, 4242);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto conn = state->db.lock();
  auto by_id = query_note_by_id(**conn, 4242);
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error().text(), "数据库错误: Query returned no rows");
}

TEST_F(NoteStatements, PoisonedLockRefusesBeforeAnyStatement) {
  {
    // The inner block releases the guard before the calls below, which take the same lock and must
    // meet the poisoned state.
    auto g = state->db.lock();
    g->poison();
  }
  for (auto r :
       {insert_note(state->db, NoteInput{"t", "c", std::nullopt}).error().text(),
        fetch_note(state->db, 1).error().text(), update_note_source_file(state->db, 1, "p", "pdf").error().text()})
    EXPECT_EQ(r, "poisoned lock: another task failed inside");
}

class RowReaders : public AppFixture {};

TEST_F(RowReaders, AListFailsAsAWholeOnABadRow) {
  exec("INSERT INTO tags (id, name) VALUES (1, 'a'), (2, 'b')");
  auto conn = state->db.lock();
  auto ok = (*conn)->query_list("SELECT id, name, color, 3 FROM tags ORDER BY id", read_tag_row);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].note_count, 3u);

  // In the first two cases row 1 is readable and only row 2 is bad, yet the whole list becomes an
  // error. Column indexes in the messages start at 0.
  struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELECT id, name, color, CASE id WHEN 2 THEN -1 ELSE 0 END FROM tags ORDER BY id",
       "Integer -1 out of range at index 3"},
      {"SELECT id, CASE id WHEN 2 THEN NULL ELSE name END AS name, color, 0 FROM tags ORDER BY id",
       "Invalid column type Null at index: 1, name: name"},
      {"SELECT name, name, color, 0 FROM tags", "Invalid column type Text at index: 0, name: name"},
      {"SELECT id, CAST(X'FF' AS TEXT), color, 0 FROM tags",
       "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto r = (*conn)->query_list(c.sql, read_tag_row);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().message, c.message);
  }
  // 3000000000 is above the signed 32-bit maximum of 2147483647, so the reader reports it instead
  // of truncating it.
  auto big = (*conn)->query_list("SELECT id, name, NULL, 0, 1, 3000000000, NULL, NULL, '', '', NULL, NULL FROM tags",
                                 read_task_row);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "Integer 3000000000 out of range at index 5");
}

TEST_F(RowReaders, SkippingReadersKeepTheRowsThatRead) {
  exec("INSERT INTO notes (id, title, content) VALUES (1, 'a', 'x'), (2, 'b', 'y')");
  auto conn = state->db.lock();
  auto stmt = (*conn)->prepare("SELECT id, CASE id WHEN 1 THEN NULL ELSE title END, content FROM notes ORDER BY id");
  ASSERT_TRUE(stmt);
  // Row 1 has a NULL title and is dropped without an error; the result is a plain vector, so a
  // caller cannot see that a row was skipped.
  auto rows = collect_skipping(*stmt, read_retrieval_row);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 2);
}

TEST(FolderTree, OrderNestingAndUnreachableRows) {
  // Only A, C and B can be reached from the root. Folder 4 names a parent that is not in the list,
  // and 5, 6 and 7 sit in cycles, so they are left out.
  std::vector<FolderRow> rows = {
      {1, "A", std::nullopt, 0, 0}, {3, "C", 1, 0, 2},     {2, "B", 1, 1, 1},    {4, "orphan", 99, 0, 0},
      {5, "loop1", 6, 0, 0},        {6, "loop2", 5, 0, 0}, {7, "self", 7, 0, 0},
  };
  auto tree = build_folder_tree(rows, std::nullopt);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].name, "A");
  ASSERT_EQ(tree[0].children.size(), 2u);
  EXPECT_EQ(tree[0].children[0].name, "C");
  EXPECT_EQ(tree[0].children[1].name, "B");
  EXPECT_EQ(tree[0].children[0].note_count, 2u);
  // Starting inside a cycle still ends.
  auto from_loop = build_folder_tree(rows, 5);
  // Folder 6 is a child of 5, but 5 is not added again beneath it, which ends the walk.
  ASSERT_EQ(from_loop.size(), 1u);
  EXPECT_EQ(from_loop[0].name, "loop2");
  EXPECT_TRUE(from_loop[0].children.empty());
}

TEST(FullTextTerms, QuotesEachCleanedWord) {
  struct {
    std::string_view text;
    // Query syntax characters are deleted rather than treated as separators, so "a:b" becomes the
    // single term "ab", while + and - survive inside the quotes. Text with no words left gives an
    // empty string.
    std::string_view match;
  } cases[] = {
      {"   foo   \"bar\"  ", "\"foo\" \"bar\""},  {"( * )", ""},       {"a:b", "\"ab\""},
      {"c++ -x 中文", "\"c++\" \"-x\" \"中文\""}, {"{x}^y", "\"xy\""}, {"\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fts_match_text(c.text), c.match) << c.text;
}

TEST(NormalizeTitle, CollapsesBlanksAndLowercases) {
  EXPECT_EQ(normalize_title("  Hello   World  "), "hello world");
  // The tab and the ideographic space U+3000 count as blanks, and lowercasing covers non-ASCII
  // letters.
  EXPECT_EQ(normalize_title("ÄRGER\tim\u3000Büro"), "ärger im büro");
  EXPECT_EQ(normalize_title("   "), "");
}

}  // namespace
}  // namespace lorewell::database
