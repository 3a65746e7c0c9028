/*
 * Drives the note commands the way a client would: each test sends JSON arguments by command name
 * and checks the JSON answer or the exact error text. ok() yields the result of a command that
 * must succeed, fails() the error of one that must not, call() either outcome, and exec() runs SQL
 * directly for rows, flags and triggers that the commands do not set up. The tests share nothing
 * but the fixture's helpers, and several of them need an empty notes table at the start, because
 * they compare totals and count ids from 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

class NoteCommands : public testing::CommandDriver {
 protected:
  // Goes through create_note and not through SQL, so the row passes the same checks as a real one;
  // the id comes from the answer. A folder must already exist, or the foreign key refuses the
  // insert.
  std::int64_t create(const std::string& title, const std::string& content = "body",
                      std::optional<std::int64_t> folder = std::nullopt) {
    // Both branches are wrapped in Json because the conditional needs one common type. Without a
    // folder the key is still sent, as an explicit null.
    Json input = {{"title", title}, {"content", content}, {"folder_id", folder ? Json(*folder) : Json(nullptr)}};
    return ok("create_note", Json{{"input", input}}.dump())["id"].get<std::int64_t>();
  }
  // Pins updated_at so that list order is known.
  void set_updated(std::int64_t id, const std::string& when) {
    // Plain SQL is needed here, since update_note, toggle_pin and move_note_to_folder put in a
    // time of their own. The text must keep the form "2024-01-01 00:00:01": list order is checked
    // by comparing these strings.
    exec(fmt::format("UPDATE notes SET updated_at = '{}' WHERE id = {}", when, id));
  }
  // The list promises newest first and each note once; the tie-break among equal times is its own.
  static void expect_newest_first_once(const std::vector<Json>& items, const std::set<std::int64_t>& live) {
    // A multiset keeps repeats, so a note listed on two pages makes the comparison fail; a plain
    // set would swallow it.
    std::multiset<std::int64_t> got;
    for (const auto& n : items) got.insert(n["id"].get<std::int64_t>());
    EXPECT_EQ(got, std::multiset<std::int64_t>(live.begin(), live.end()));
    // Starting at 1 lets lists of no or one item pass. Comparing as text gives time order because
    // the stamps have a fixed width with the largest unit first; equal stamps are allowed.
    for (std::size_t i = 1; i < items.size(); ++i)
      EXPECT_GE(items[i - 1]["updated_at"].get<std::string>(), items[i]["updated_at"].get<std::string>()) << "at " << i;
  }
  // Keeps the page's order, so a comparison with an expected vector checks order as well as
  // content.
  std::vector<std::int64_t> ids(const Json& page) {
    std::vector<std::int64_t> out;
    for (const auto& n : page["items"]) out.push_back(n["id"].get<std::int64_t>());
    return out;
  }
};

TEST_F(NoteCommands, CreateReturnsTheStoredNote) {
  Json note = ok("create_note", R"({"input": {"title": "  Hello  ", "content": "a b c"}})");
  EXPECT_EQ(note["title"], "  Hello  ");  // validated trimmed, stored as sent
  EXPECT_EQ(note["content"], "a b c");
  EXPECT_TRUE(note["folder_id"].is_null());
  EXPECT_EQ(note["is_daily"], false);
  EXPECT_EQ(note["is_pinned"], false);
  EXPECT_EQ(note["word_count"], 3);
  EXPECT_TRUE(note["source_file_path"].is_null());
  std::vector<std::string> keys;
  // Walks the object as it was parsed, so the order of the keys is part of the check, not just
  // their presence. The expected order is not alphabetical: a Json type that sorts its keys would
  // fail here.
  for (auto it = note.begin(); it != note.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "content", "folder_id", "is_daily", "daily_date",
                                            "is_pinned", "word_count", "created_at", "updated_at", "source_file_path",
                                            "source_file_type"}));
  // Comparing whole objects shows that create_note answers with what a later read gives, including
  // both timestamps.
  EXPECT_EQ(ok("get_note", fmt::format(R"({{"id": {}}})", note["id"].get<std::int64_t>())), note);
}

TEST_F(NoteCommands, TitleChecksAndDatabaseErrors) {
  // The blank-title update below needs a note that exists; its error then comes from the title
  // check and not from a missing id.
  std::int64_t id = create("keep");
  struct {
    const char* command;
    std::string args;
    std::string error;
  } cases[] = {
      {"create_note", R"({"input": {"title": " \t\u3000", "content": ""}})", "参数无效: 笔记标题不能为空"},
      {"update_note", fmt::format(R"({{"id": {}, "input": {{"title": "", "content": ""}}}})", id),
       "参数无效: 笔记标题不能为空"},
      {"update_note", R"({"id": 999, "input": {"title": "x", "content": ""}})", "未找到: 笔记 999 不存在"},
      {"create_note", R"({"input": {"title": "x", "content": "", "folder_id": 77}})",
       "数据库错误: FOREIGN KEY constraint failed"},
      {"get_note", R"({"id": 999})", "未找到: 笔记 999 不存在"},
      {"toggle_pin", R"({"id": 999})", "未找到: 笔记 999 不存在"},
      {"move_note_to_folder", R"({"noteId": 999})", "未找到: 笔记 999 不存在"},
      {"delete_note", R"({"id": 999})", "未找到: 笔记 999 不存在或已在回收站"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.command, c.args), c.error) << c.command << " " << c.args;
  // The failed commands must leave nothing behind: still one note, with its first title.
  EXPECT_EQ(ok("list_notes", R"({"query": {}})")["total"], 1);
  EXPECT_EQ(ok("get_note", fmt::format(R"({{"id": {}}})", id))["title"], "keep");
}

TEST_F(NoteCommands, AFailedReadBackUndoesTheWrite) {
  std::int64_t id = create("before", "old");
  // A row the reader refuses (text that is not UTF-8) makes every read-back fail.
  exec(
      "CREATE TRIGGER spoil_insert AFTER INSERT ON notes BEGIN "
      "UPDATE notes SET created_at = CAST(x'ff' AS TEXT) WHERE id = new.id; END;"
      "CREATE TRIGGER spoil_update AFTER UPDATE OF title ON notes BEGIN "
      "UPDATE notes SET created_at = CAST(x'ff' AS TEXT) WHERE id = new.id; END;");
  // Just the prefix is compared, as the rest is the text of the read error. The triggers cannot
  // set each other off: spoil_update watches the title alone, and both write created_at.
  EXPECT_TRUE(fails("create_note", R"({"input": {"title": "new", "content": ""}})").starts_with("数据库错误: "));
  EXPECT_TRUE(fails("update_note", fmt::format(R"({{"id": {}, "input": {{"title": "after", "content": "new"}}}})", id))
                  .starts_with("数据库错误: "));
  // Any row still holding the spoiled created_at would now make list_notes fail, so a good answer
  // with the old text shows that both writes were rolled back.
  exec("DROP TRIGGER spoil_insert; DROP TRIGGER spoil_update;");
  Json page = ok("list_notes", R"({"query": {}})");
  ASSERT_EQ(page["total"], 1);
  EXPECT_EQ(page["items"][0]["title"], "before");
  EXPECT_EQ(page["items"][0]["content"], "old");
}

TEST_F(NoteCommands, UpdateReplacesFieldsEvenInTheTrash) {
  exec("INSERT INTO folders (id, name) VALUES (5, 'f')");
  std::int64_t id = create("old", "ancient", 5);
  // An old stamp makes the change visible even when the create and the update fall in the same
  // second.
  set_updated(id, "2000-01-01 00:00:00");
  ok("delete_note", fmt::format(R"({{"id": {}}})", id));
  Json note = ok("update_note", fmt::format(R"({{"id": {}, "input": {{"title": "new", "content": "yy yy"}}}})", id));
  EXPECT_EQ(note["title"], "new");
  // The count is of characters that are not blanks, not of words: "yy yy" gives 4, where counting
  // words would give 2.
  EXPECT_EQ(note["word_count"], 4);
  EXPECT_TRUE(note["folder_id"].is_null());  // an absent folder clears it
  EXPECT_NE(note["updated_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(ok("list_trash")["total"], 1);  // still in the trash
  // The index follows the change: back from the trash, the new text is found and the old is not.
  EXPECT_EQ(ok("search_notes", R"({"query": "new"})").size(), 0u);  // trashed notes are never found
  ok("restore_note", fmt::format(R"({{"id": {}}})", id));
  for (const char* query : {"new", "yy"}) {
    Json hits = ok("search_notes", Json{{"query", query}}.dump());
    // ASSERT stops the test before hits[0] is read from an empty array.
    ASSERT_EQ(hits.size(), 1u) << query;
    EXPECT_EQ(hits[0]["id"], id) << query;
  }
  for (const char* query : {"old", "ancient"})
    EXPECT_EQ(ok("search_notes", Json{{"query", query}}.dump()).size(), 0u) << query;
}

// Two windows edit one note: a save that names the version it started from is refused, and
// writes nothing, once another save changed the stored note since.
TEST_F(NoteCommands, ASaveFromAnOlderVersionIsRefused) {
  std::int64_t id = create("t", "v1");
  // Uses call() because the cases below expect both outcomes. The base is left out altogether when
  // it is null, which is how a save without a version check is sent.
  auto save = [&](const char* content, Json base) {
    Json args = {{"id", id}, {"input", {{"title", "t"}, {"content", content}}}};
    if (!base.is_null()) args["base"] = base;
    return call("update_note", args.dump());
  };
  EXPECT_TRUE(save("v2", {{"title", "t"}, {"content", "v1"}}).ok);
  // The cases run in order and build on each other: "from v2" matches the stored v2 and replaces
  // it, then the save without a base overwrites that. "T" against "t" shows that the title is
  // compared too, and with its case.
  struct {
    const char* content;
    Json base;
    bool saved;
  } cases[] = {
      {"from v1 again", {{"title", "t"}, {"content", "v1"}}, false},
      {"title differs", {{"title", "T"}, {"content", "v2"}}, false},
      {"from v2", {{"title", "t"}, {"content", "v2"}}, true},
      {"without a base", nullptr, true},
  };
  // Follows the last accepted content, so the read after a refused save must still give the text
  // from before it.
  std::string stored = "v2";
  for (const auto& c : cases) {
    auto r = save(c.content, c.base);
    EXPECT_EQ(r.ok, c.saved) << c.content;
    if (c.saved) {
      stored = c.content;
    } else {
      EXPECT_EQ(r.error(), "笔记已在别处修改") << c.content;
    }
    EXPECT_EQ(ok("get_note", fmt::format(R"({{"id": {}}})", id))["content"], stored) << c.content;
  }
  // A base must be an object; a bare string gives an error, whose wording is left open here.
  EXPECT_NE(
      fails("update_note", fmt::format(R"({{"id": {}, "input": {{"title": "t", "content": ""}}, "base": "v1"}})", id)),
      "");
}

TEST_F(NoteCommands, DeleteMovesToTheTrashOnce) {
  std::int64_t id = create("a");
  // The old stamp is there to show that deleting does not touch updated_at, checked again below.
  set_updated(id, "2000-01-01 00:00:00");
  EXPECT_TRUE(ok("delete_note", fmt::format(R"({{"id": {}}})", id)).is_null());
  EXPECT_EQ(fails("delete_note", fmt::format(R"({{"id": {}}})", id)),
            fmt::format("未找到: 笔记 {} 不存在或已在回收站", id));
  Json note = ok("get_note", fmt::format(R"({{"id": {}}})", id));  // a trashed note is still readable
  EXPECT_EQ(note["updated_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(ok("list_notes", R"({"query": {}})")["total"], 0);
}

TEST_F(NoteCommands, PinAndMoveChangeUpdatedAtAndRefuseTrashedNotes) {
  exec("INSERT INTO folders (id, name) VALUES (3, 'f')");
  std::int64_t id = create("a");
  set_updated(id, "2000-01-01 00:00:00");
  EXPECT_EQ(ok("toggle_pin", fmt::format(R"({{"id": {}}})", id)), true);
  EXPECT_EQ(ok("toggle_pin", fmt::format(R"({{"id": {}}})", id)), false);
  EXPECT_NE(ok("get_note", fmt::format(R"({{"id": {}}})", id))["updated_at"], "2000-01-01 00:00:00");

  // A folderId of null and a missing folderId both take the note out of its folder. The note is
  // put back into folder 3 between the two, so that the second has something to clear.
  ok("move_note_to_folder", fmt::format(R"({{"noteId": {}, "folderId": 3}})", id));
  EXPECT_EQ(ok("get_note", fmt::format(R"({{"id": {}}})", id))["folder_id"], 3);
  ok("move_note_to_folder", fmt::format(R"({{"noteId": {}, "folderId": null}})", id));
  EXPECT_TRUE(ok("get_note", fmt::format(R"({{"id": {}}})", id))["folder_id"].is_null());
  ok("move_note_to_folder", fmt::format(R"({{"noteId": {}, "folderId": 3}})", id));
  ok("move_note_to_folder", fmt::format(R"({{"noteId": {}}})", id));
  EXPECT_TRUE(ok("get_note", fmt::format(R"({{"id": {}}})", id))["folder_id"].is_null());
  EXPECT_EQ(fails("move_note_to_folder", fmt::format(R"({{"noteId": {}, "folderId": 99}})", id)),
            "数据库错误: FOREIGN KEY constraint failed");

  // From here on the note is in the trash: get_note would still read it, but pinning and moving
  // answer as if it did not exist.
  ok("delete_note", fmt::format(R"({{"id": {}}})", id));
  EXPECT_EQ(fails("toggle_pin", fmt::format(R"({{"id": {}}})", id)), fmt::format("未找到: 笔记 {} 不存在", id));
  EXPECT_EQ(fails("move_note_to_folder", fmt::format(R"({{"noteId": {}, "folderId": 3}})", id)),
            fmt::format("未找到: 笔记 {} 不存在", id));
}

TEST_F(NoteCommands, ListFiltersAndOrders) {
  exec("INSERT INTO folders (id, name) VALUES (1, 'f')");
  exec("INSERT INTO folders (id, name, parent_id) VALUES (3, 'child', 1)");
  std::int64_t a = create("Alpha note", "x", 1);
  std::int64_t b = create("beta", "alpha in content only", 1);
  std::int64_t c = create("ALPHA two words", "x", 3);  // in a sub-folder
  std::int64_t d = create("100%_done", "x");
  std::int64_t e = create("Ärger", "x");
  // Stamps rise in the order of creation, so the whole list reads e, d, c, b, a.
  set_updated(a, "2024-01-01 00:00:01");
  set_updated(b, "2024-01-01 00:00:02");
  set_updated(c, "2024-01-01 00:00:03");
  set_updated(d, "2024-01-01 00:00:04");
  set_updated(e, "2024-01-01 00:00:05");
  // Matches "alpha" and keeps its real, newer stamp, so it would lead several of the lists below
  // if trashed notes were let through.
  std::int64_t trashed = create("alpha trashed");
  ok("delete_note", fmt::format(R"({{"id": {}}})", trashed));

  // The "%" case shows that wildcards work: it lists all five notes, though just one title
  // contains a percent sign.
  struct {
    const char* query;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {R"({})", {e, d, c, b, a}},
      {R"({"folder_id": 1})", {b, a}},      // not the sub-folder's notes
      {R"({"keyword": "alpha"})", {c, a}},  // titles only, ASCII case ignored
      {R"({"keyword": ""})", {e, d, c, b, a}},
      {R"({"keyword": " "})", {c, a}},  // a blank matches titles with a blank
      {R"({"keyword": "0%_"})", {d}},   // wildcards are not escaped
      {R"({"keyword": "%"})", {e, d, c, b, a}},
      {R"({"keyword": "ärger"})", {}},  // LIKE ignores case for ASCII only
      {R"({"folder_id": 1, "keyword": "alpha"})", {a}},
      {R"({"folder_id": 3, "keyword": "ALPHA"})", {c}},
  };
  for (const auto& cse : cases) {
    Json page = ok("list_notes", fmt::format(R"({{"query": {}}})", cse.query));
    EXPECT_EQ(ids(page), cse.ids) << cse.query;
    // The total counts the notes that pass the filter, not all notes.
    EXPECT_EQ(page["total"], cse.ids.size()) << cse.query;
  }
}

TEST_F(NoteCommands, Paging) {
  // The seconds follow i, so n24 is the newest and n0 the oldest.
  for (int i = 0; i < 25; ++i) set_updated(create(fmt::format("n{}", i)), fmt::format("2024-01-01 00:00:{:02}", i));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Holds the page and size that the answer must report, after limits are applied: no size means
  // 20, 0 becomes 1, 500 becomes 100, and page 0 becomes 1. The page 9223372036854775807 is 2^63 -
  // 1; a wrapped (page - 1) * 20 would read as -40 in signed 64 bits, and SQLite takes a negative
  // OFFSET as 0, giving the first page.
  struct {
    std::string query;
    std::uint64_t page, page_size;
    std::size_t items;
  } cases[] = {
      {R"({})", 1, 20, 20},
      {R"({"page": 2})", 2, 20, 5},
      {R"({"page": 0, "page_size": 0})", 1, 1, 1},
      {R"({"page_size": 500})", 1, 100, 25},
      {R"({"page": 3, "page_size": 10})", 3, 10, 5},
      {R"({"page": 4, "page_size": 10})", 4, 10, 0},
      // Huge pages lie past the end; they never wrap round to an earlier page.
      {fmt::format(R"({{"page": {}, "page_size": 100}})", kMax), kMax, 100, 0},
      {R"({"page": 9223372036854775807})", 9223372036854775807ull, 20, 0},
      // (page - 1) * size is exactly 2^64 here: a wrapping product would give offset 0.
      {R"({"page": 4611686018427387905, "page_size": 4})", 4611686018427387905ull, 4, 0},
  };
  for (const auto& c : cases) {
    Json page = ok("list_notes", fmt::format(R"({{"query": {}}})", c.query));
    // Read as unsigned because kMax does not fit a signed 64-bit integer.
    EXPECT_EQ(page["page"].get<std::uint64_t>(), c.page) << c.query;
    EXPECT_EQ(page["page_size"].get<std::uint64_t>(), c.page_size) << c.query;
    EXPECT_EQ(page["items"].size(), c.items) << c.query;
    EXPECT_EQ(page["total"], 25) << c.query;
  }
  // Skips ten notes, n24 down to n15, so the page begins with n14.
  Json second = ok("list_notes", R"({"query": {"page": 2, "page_size": 10}})");
  EXPECT_EQ(second["items"][0]["title"], "n14");
  // A negative page is refused while the arguments are parsed; it is not raised to 1 as page 0 is.
  EXPECT_EQ(fails("list_notes", R"({"query": {"page": -1}})"),
            "invalid args `query` for command `list_notes`: invalid value: integer `-1`, expected u64");
}

TEST_F(NoteCommands, PagesAgreeDeepInTheListAndAcrossTies) {
  // 1,250 notes in five runs of equal updated_at, as a bulk import leaves them; one trashed.
  exec(R"(
    WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1250)
    INSERT INTO notes (title, content, updated_at) SELECT 'n' || i, '', '2024-01-0' || (i % 5 + 1) || ' 00:00:00' FROM k;
    UPDATE notes SET is_deleted = 1 WHERE id = 7;
  )");
  std::vector<Json> seen;
  // 1,249 live notes fill twelve pages of 100 and leave 49 for the thirteenth. The runs hold about
  // 250 notes, so page ends such as 200 and 300 fall inside a tie, where an unstable order would
  // show.
  for (int page = 1; page <= 13; ++page) {
    Json got = ok("list_notes", fmt::format(R"({{"query": {{"page": {}, "page_size": 100}}}})", page));
    for (const auto& n : got["items"]) seen.push_back(n);
  }
  // Every live note exactly once, newest first: no page repeats or drops a note of a tie.
  std::set<std::int64_t> live;
  for (std::int64_t i = 1; i <= 1250; ++i)
    if (i != 7) live.insert(i);
  expect_newest_first_once(seen, live);
  // Filtered lists take the other road; the order is the same.
  auto filtered = ids(ok("list_notes", R"({"query": {"keyword": "n", "page": 11, "page_size": 100}})"));
  std::vector<std::int64_t> seen_ids;
  for (const auto& n : seen) seen_ids.push_back(n["id"].get<std::int64_t>());
  // Guards the iterator arithmetic below, which needs at least 1,100 entries.
  ASSERT_EQ(seen_ids.size(), 1249u);
  // Every title contains "n", so the filter keeps all the live notes, and its page 11 must equal
  // entries 1000 to 1099 of the unfiltered walk, ties included.
  EXPECT_EQ(filtered, std::vector<std::int64_t>(seen_ids.begin() + 1000, seen_ids.begin() + 1100));
}

// Unfiltered lists count the live notes as all rows less the flagged ones and walk deep pages
// from the far end; both must give what the plain statements give, whatever a library from
// elsewhere holds in the flag, and with or without the extra indexes.
TEST_F(NoteCommands, ListsAnswerAsThePlainStatementsDo) {
  // The odd flags are chosen to tell "equal to 0" from looser tests: cast to an integer, both 0.5
  // and 'yes' become 0 in SQLite, and a test for 1 alone would miss 2 and -1.
  exec(R"(
    WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 95)
    INSERT INTO notes (title, content, updated_at) SELECT 'n' || i, '', '2024-01-0' || (i % 3 + 1) || ' 00:00:00' FROM k;
    UPDATE notes SET is_deleted = 1 WHERE id IN (3, 50);
    UPDATE notes SET is_deleted = 2 WHERE id = 4;
    UPDATE notes SET is_deleted = -1 WHERE id = 5;
    UPDATE notes SET is_deleted = 0.5 WHERE id = 6;
    UPDATE notes SET is_deleted = 'yes' WHERE id = 7;
  )");
  // Only a flag of exactly 0 is live.
  std::set<std::int64_t> live;
  // Leaves ids 1, 2 and 8 to 95 without 50, which makes the 89 expected as the total below.
  for (std::int64_t i = 1; i <= 95; ++i)
    if (i < 3 || (i > 7 && i != 50)) live.insert(i);
  Json whole = ok("list_notes", R"({"query": {"page": 1, "page_size": 100}})");
  expect_newest_first_once(std::vector<Json>(whole["items"].begin(), whole["items"].end()), live);
  // One page of 100 holds all 89 notes, so this is the reference for the slices. Its order among
  // equal stamps is taken as it comes; the smaller pages must repeat it.
  const std::vector<std::int64_t> all = ids(whole);
  // A page is its slice of the whole list, however far from the start.
  auto plain = [&](std::uint64_t page, std::uint64_t size) {
    // Both ends are capped at the list's size, so pages past the end give an empty range: page 6
    // of 20 starts at 100, capped to 89. Page 5 of 20 runs from 80 to 89 and holds nine notes.
    std::size_t from = std::min<std::size_t>((page - 1) * size, all.size());
    std::size_t to = std::min<std::size_t>(from + size, all.size());
    return std::vector<std::int64_t>(all.begin() + from, all.begin() + to);
  };
  // The pairs crowd around the middle and the end of 89 notes: page 3 of 44 and page 45 of 2 hold
  // just the last note, page 89 of 1 is that note again, and page 46 of 2 and page 90 of 1 are
  // empty.
  const std::pair<std::uint64_t, std::uint64_t> pages[] = {{1, 20}, {2, 20},  {3, 20}, {4, 20}, {5, 20},
                                                           {6, 20}, {1, 100}, {2, 44}, {3, 44}, {44, 2},
                                                           {45, 2}, {46, 2},  {88, 1}, {89, 1}, {90, 1}};
  // The run with indexes must come first, since dropping them is not undone. The names must match
  // the schema's, so renaming an index there means changing it here.
  for (bool with_indexes : {true, false}) {
    if (!with_indexes) exec("DROP INDEX idx_notes_list_order; DROP INDEX idx_notes_live_word_count;");
    for (const auto& [page, size] : pages) {
      Json got = ok("list_notes", fmt::format(R"({{"query": {{"page": {}, "page_size": {}}}}})", page, size));
      EXPECT_EQ(got["total"], 89) << page << "/" << size;
      EXPECT_EQ(ids(got), plain(page, size)) << page << "/" << size << (with_indexes ? "" : " without indexes");
    }
  }
}

}  // namespace
}  // namespace lorewell::commands
