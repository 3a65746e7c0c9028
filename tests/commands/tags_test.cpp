/*
 * Runs the tag commands end to end: a JSON request goes in by command name, and the test checks
 * the JSON reply or the exact error text. Notes are put in with plain SQL, while tags and their
 * links go through the commands themselves, so a test sees what create_tag and add_tag_to_note
 * really store. Literal tag ids such as 1 rely on a test starting without tags, which makes the
 * first tag number 1.
 */
#include <gtest/gtest.h>

#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

class TagCommands : public testing::CommandDriver {
 protected:
  // Notes 1..n, the later ones updated more recently.
  void notes(int n) {
    // The number is also the seconds of updated_at, so note 2 gets 00:00:02 and ranks as newer
    // than note 1; n must stay below 60 for valid times.
    for (int i = 1; i <= n; ++i)
      exec(fmt::format("INSERT INTO notes (id, title, updated_at) VALUES ({0}, 'n{0}', '2025-01-01 00:00:{0:02}')", i));
  }
  std::int64_t tag(std::string_view name) {
    // The name goes into the JSON unescaped, so it must hold no quotes or backslashes.
    return ok("create_tag", fmt::format(R"({{"name": "{}"}})", name))["id"].get<std::int64_t>();
  }
  void attach(std::int64_t note, std::int64_t tag) {
    EXPECT_TRUE(ok("add_tag_to_note", fmt::format(R"({{"noteId": {}, "tagId": {}}})", note, tag)).is_null());
  }
  // name -> note_count of list_tags, in answer order.
  std::vector<std::pair<std::string, int>> counts() {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& t : ok("list_tags")) out.emplace_back(t["name"], t["note_count"]);
    return out;
  }
};

TEST_F(TagCommands, CreateTrimsNamesKeepsColourAndRefusesBlanksAndRepeats) {
  EXPECT_EQ(ok("create_tag", R"({"name": "  工作 \t"})"),
            Json::parse(R"({"id":1,"name":"工作","color":null,"note_count":0})"));
  EXPECT_EQ(ok("create_tag", R"({"name": "b", "color": ""})")["color"], "");
  EXPECT_EQ(ok("create_tag", R"({"name": "c", "color": "#f00"})")["color"], "#f00");
  EXPECT_EQ(fails("create_tag", R"({"name": " \u3000 "})"), "参数无效: 标签名称不能为空");
  // Trimming comes before the insert, so the trailing blank does not make a new name and the
  // unique constraint refuses it.
  EXPECT_EQ(fails("create_tag", R"({"name": "工作 "})"), "数据库错误: UNIQUE constraint failed: tags.name");
  // Letter case makes another tag.
  ok("create_tag", R"({"name": "B"})");
  // The four are 工作, b, c and B; the refused calls stored nothing.
  EXPECT_EQ(ok("list_tags").size(), 4u);
}

TEST_F(TagCommands, CountsLeaveOutNotesInTheTrash) {
  notes(6);
  // beta is created before alpha, so their tie at one live note below is settled by name and not
  // by id.
  auto busy = tag("busy"), beta = tag("beta"), alpha = tag("alpha"), trashed = tag("trashed"), empty = tag("empty");
  for (int n : {1, 2, 3}) attach(n, busy);
  attach(1, beta);
  attach(5, beta);
  attach(2, alpha);
  attach(5, trashed);
  exec("UPDATE notes SET is_deleted = 1, deleted_at = '2025-01-02 00:00:00' WHERE id = 5");
  (void)empty;
  using Counts = std::vector<std::pair<std::string, int>>;
  // beta was put on notes 1 and 5, and 5 is in the trash, which leaves 1; tags without live notes
  // stay in the list with 0.
  EXPECT_EQ(counts(), (Counts{{"busy", 3}, {"alpha", 1}, {"beta", 1}, {"empty", 0}, {"trashed", 0}}));
  // The trashed note's own tags are still listed, with live counts.
  auto of_trashed = ok("get_note_tags", R"({"noteId": 5})");
  ASSERT_EQ(of_trashed.size(), 2u);
  EXPECT_EQ(of_trashed[0]["name"], "beta");
  EXPECT_EQ(of_trashed[0]["note_count"], 1);
  EXPECT_EQ(of_trashed[1]["note_count"], 0);
  EXPECT_EQ(ok("list_notes_by_tag", fmt::format(R"({{"tagId": {}}})", trashed)),
            Json::parse(R"({"items":[],"total":0,"page":1,"page_size":20})"));
  // Restoring the note brings its links back into the counts: they were hidden, not removed, so
  // beta returns to 2.
  exec("UPDATE notes SET is_deleted = 0, deleted_at = NULL WHERE id = 5");
  EXPECT_EQ(ok("list_notes_by_tag", fmt::format(R"({{"tagId": {}}})", trashed))["total"], 1);
  EXPECT_EQ(counts()[1], (std::pair<std::string, int>{"beta", 2}));
  EXPECT_EQ(ok("get_note_tags", R"({"noteId": 99})"), Json::array());
}

TEST_F(TagCommands, AttachDetachAndForeignKeys) {
  notes(1);
  auto t = tag("t");
  attach(1, t);
  attach(1, t);
  EXPECT_EQ(ok("get_note_tags", R"({"noteId": 1})").size(), 1u);
  EXPECT_EQ(fails("add_tag_to_note", R"({"noteId": 42, "tagId": 1})"), "数据库错误: FOREIGN KEY constraint failed");
  EXPECT_EQ(fails("add_tag_to_note", R"({"noteId": 1, "tagId": 42})"), "数据库错误: FOREIGN KEY constraint failed");
  EXPECT_TRUE(ok("remove_tag_from_note", R"({"noteId": 1, "tagId": 1})").is_null());
  EXPECT_TRUE(ok("remove_tag_from_note", R"({"noteId": 1, "tagId": 1})").is_null());
  EXPECT_EQ(ok("get_note_tags", R"({"noteId": 1})"), Json::array());
}

TEST_F(TagCommands, RenameAndDelete) {
  notes(2);
  auto a = tag("a");
  tag("b");
  attach(1, a);
  attach(2, a);
  EXPECT_TRUE(ok("rename_tag", R"({"id": 1, "name": " a2 "})").is_null());
  // The stored name is already a2 after trimming, and a tag does not collide with itself.
  EXPECT_TRUE(ok("rename_tag", R"({"id": 1, "name": "a2"})").is_null());
  EXPECT_EQ(fails("rename_tag", R"({"id": 1, "name": "b"})"), "数据库错误: UNIQUE constraint failed: tags.name");
  EXPECT_EQ(fails("rename_tag", R"({"id": 1, "name": ""})"), "参数无效: 标签名称不能为空");
  EXPECT_EQ(fails("rename_tag", R"({"id": 9, "name": "x"})"), "未找到: 标签 9 不存在");
  EXPECT_EQ(ok("list_tags")[0]["name"], "a2");

  EXPECT_TRUE(ok("delete_tag", R"({"id": 1})").is_null());
  EXPECT_EQ(ok("get_note_tags", R"({"noteId": 1})"), Json::array());
  EXPECT_EQ(fails("delete_tag", R"({"id": 1})"), "未找到: 标签 1 不存在");
}

TEST_F(TagCommands, FailedDeleteKeepsTheTagOnItsNotes) {
  notes(1);
  attach(1, tag("kept"));
  // The delete fails at the tags row, so any link rows removed before it must be restored too.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON tags BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(fails("delete_tag", R"({"id": 1})"), "数据库错误: refused");
  EXPECT_EQ(ok("get_note_tags", R"({"noteId": 1})").size(), 1u);
}

TEST_F(TagCommands, NotesByTagArePagedNewestFirst) {
  notes(25);
  auto t = tag("t");
  for (int i = 1; i <= 25; ++i) attach(i, t);
  // Page 1 takes notes 25 down to 6, which leaves 5 to 1 for page 2.
  auto second = ok("list_notes_by_tag", R"({"tagId": 1, "page": 2, "pageSize": 20})");
  EXPECT_EQ(second["total"], 25);
  std::vector<std::int64_t> ids;
  for (const auto& n : second["items"]) ids.push_back(n["id"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 4, 3, 2, 1}));

  // Out-of-range values are moved into range: page 0 becomes 1, pageSize 500 becomes 100 and 0
  // becomes 1. The largest unsigned 64-bit page must not overflow the offset, and gives an empty
  // list; -1 means the reply's page is not checked.
  struct {
    const char* args;
    int page, page_size, items;
  } cases[] = {
      {R"({"tagId": 1})", 1, 20, 20},
      {R"({"tagId": 1, "page": null, "pageSize": null})", 1, 20, 20},
      {R"({"tagId": 1, "page": 0, "pageSize": 500})", 1, 100, 25},
      {R"({"tagId": 1, "pageSize": 0})", 1, 1, 1},
      {R"({"tagId": 1, "page": 18446744073709551615, "pageSize": 100})", -1, 100, 0},
  };
  for (const auto& c : cases) {
    auto r = ok("list_notes_by_tag", c.args);
    if (c.page > 0) {
      EXPECT_EQ(r["page"], c.page) << c.args;
    }
    EXPECT_EQ(r["page_size"], c.page_size) << c.args;
    EXPECT_EQ(r["items"].size(), static_cast<std::size_t>(c.items)) << c.args;
  }
  // A negative size fails while the arguments are decoded, so it is refused and not clamped.
  EXPECT_EQ(fails("list_notes_by_tag", R"({"tagId": 1, "pageSize": -1})"),
            "invalid args `pageSize` for command `list_notes_by_tag`: invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace lorewell::commands
