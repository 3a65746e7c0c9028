/*
 * Exercises the folder commands through the command driver: create, list, rename, delete, move and
 * reorder. Each test builds its tree with commands, uses direct SQL for states the folder commands
 * do not set up here, and then compares the listed tree as one line of text. Refusals are matched
 * by their full message, and most are followed by a look at the tree to show that nothing moved.
 * The ids come from the database, so they are carried in variables and formatted into the later
 * arguments.
 */
#include <gtest/gtest.h>

#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

class FolderCommands : public testing::CommandDriver {
 protected:
  // Creates a folder and returns its new id. Without a parent it sends an explicit null, which
  // puts the folder at the top level.
  std::int64_t folder(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
    Json args = {{"name", name}, {"parentId", parent ? Json(*parent) : Json(nullptr)}};
    return ok("create_folder", args.dump())["id"].get<std::int64_t>();
  }
  // Reads the stored parent past the commands; null means top level. The row must exist, because
  // the query result is dereferenced unchecked. The connection stays locked until the return.
  std::optional<std::int64_t> parent_of(std::int64_t id) {
    auto conn = state->db.lock();
    return *(*conn)->query_row(
        "SELECT parent_id FROM folders WHERE id = ?1",
        [](const sqlite::Row& r) { return r.get<std::optional<std::int64_t>>(0); }, id);
  }
  // The tree as "name(children...)" text, with note counts where not zero.
  static std::string shape(const Json& folders) {
    // The space goes before each sibling but the first, and the children recurse in brackets: a
    // folder with three notes and children a and b gives "Work#3(a b)".
    std::string out;
    for (const auto& f : folders) {
      if (!out.empty()) out += ' ';
      out += f["name"].get<std::string>();
      if (f["note_count"] != 0) out += fmt::format("#{}", f["note_count"].get<int>());
      if (!f["children"].empty()) out += "(" + shape(f["children"]) + ")";
    }
    return out;
  }
};

TEST_F(FolderCommands, CreateAndList) {
  Json created = ok("create_folder", R"({"name": "  Work  "})");
  EXPECT_EQ(created, Json::parse(fmt::format(R"({{"id": {}, "name": "Work", "parent_id": null, "sort_order": 0,
      "children": [], "note_count": 0}})",
                                             created["id"].get<std::int64_t>())));
  std::int64_t work = created["id"];
  std::int64_t b = folder("b", work);
  folder("a", work);
  folder("c", b);
  folder("Archive");
  // Work gets n1, n2 and n3, of which n3 is then trashed, and b gets n4. The trashed one still
  // counts, hence "#3" and not "#2".
  exec(fmt::format(R"(
    INSERT INTO notes (title, folder_id) VALUES ('n1', {0}), ('n2', {0}), ('n3', {0}), ('n4', {1});
    UPDATE notes SET is_deleted = 1 WHERE title = 'n3';
  )",
                   work, b));
  // Siblings by sort_order then name; counts include trashed notes and exclude sub-folders.
  EXPECT_EQ(shape(ok("list_folders")), "Archive Work#3(a b#1(c))");
  // The other folders keep sort_order 0, so Archive goes last although its name sorts first.
  exec("UPDATE folders SET sort_order = 1 WHERE name = 'Archive'");
  EXPECT_EQ(shape(ok("list_folders")), "Work#3(a b#1(c)) Archive");

  EXPECT_EQ(fails("create_folder", R"({"name": " \n "})"), "参数无效: 文件夹名称不能为空");
  // An unknown parent is caught by the foreign key, so the error is the database's and not a "not
  // found" message.
  EXPECT_EQ(fails("create_folder", R"({"name": "x", "parentId": 999})"), "数据库错误: FOREIGN KEY constraint failed");
}

TEST_F(FolderCommands, RenameAndDelete) {
  std::int64_t a = folder("a");
  std::int64_t child = folder("child", a);
  std::int64_t with_note = folder("with note");
  std::int64_t only_trashed = folder("only trashed");
  exec(fmt::format("INSERT INTO notes (id, title, folder_id) VALUES (1, 'live', {}), (2, 'gone', {})", with_note,
                   only_trashed));
  exec("UPDATE notes SET is_deleted = 1 WHERE id = 2");

  ok("rename_folder", fmt::format(R"({{"id": {}, "name": " renamed "}})", a));
  EXPECT_EQ(shape(ok("list_folders")), "only trashed#1 renamed(child) with note#1");
  EXPECT_EQ(fails("rename_folder", fmt::format(R"({{"id": {}, "name": ""}})", a)), "参数无效: 文件夹名称不能为空");
  EXPECT_EQ(fails("rename_folder", R"({"id": 999, "name": "x"})"), "未找到: 文件夹 999 不存在");

  const std::string refused = "参数无效: 该文件夹下还有子文件夹或笔记，请先清空后再删除";
  // Each refusal has one cause: a holds just a sub-folder, and the other folder just a live note.
  EXPECT_EQ(fails("delete_folder", fmt::format(R"({{"id": {}}})", a)), refused);
  EXPECT_EQ(fails("delete_folder", fmt::format(R"({{"id": {}}})", with_note)), refused);
  EXPECT_EQ(fails("delete_folder", R"({"id": 999})"), "未找到: 文件夹 999 不存在");

  // The child has to go first; that empties a, which was refused above and can now be deleted.
  ok("delete_folder", fmt::format(R"({{"id": {}}})", child));
  ok("delete_folder", fmt::format(R"({{"id": {}}})", a));
  // Trashed notes do not hold a folder back; they come back without it.
  ok("delete_folder", fmt::format(R"({{"id": {}}})", only_trashed));
  // Deleting the folder left note 2 in the trash with no folder, so restoring it does not point at
  // a missing row.
  ok("restore_note", R"({"id": 2})");
  EXPECT_TRUE(ok("get_note", R"({"id": 2})")["folder_id"].is_null());
  EXPECT_EQ(shape(ok("list_folders")), "with note#1");
}

TEST_F(FolderCommands, MoveRefusesTheFolderAndItsDescendants) {
  std::int64_t root = folder("root");
  std::int64_t child = folder("child", root);
  std::int64_t grandchild = folder("grandchild", child);
  std::int64_t sibling = folder("sibling");
  // A missing folder to move gets its own message, while a missing new parent is left to the
  // foreign key. The grandchild row needs a look at more than the direct children.
  struct {
    std::int64_t id;
    std::optional<std::int64_t> parent;
    std::string error;
  } refused[] = {
      {root, root, "参数无效: 不能把文件夹移到自身"},
      {root, child, "参数无效: 不能把文件夹移到自己的子孙中"},
      {root, grandchild, "参数无效: 不能把文件夹移到自己的子孙中"},
      {999, sibling, "未找到: 文件夹 999 不存在"},
      {child, 999, "数据库错误: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : refused) {
    Json args = {{"id", c.id}, {"newParentId", c.parent ? Json(*c.parent) : Json(nullptr)}};
    EXPECT_EQ(fails("move_folder", args.dump()), c.error) << args.dump();
  }
  EXPECT_EQ(shape(ok("list_folders")), "root(child(grandchild)) sibling");

  ok("move_folder", fmt::format(R"({{"id": {}, "newParentId": {}}})", child, sibling));
  EXPECT_EQ(shape(ok("list_folders")), "root sibling(child(grandchild))");
  ok("move_folder", fmt::format(R"({{"id": {}, "newParentId": {}}})", grandchild, sibling));  // onto its grandparent
  // Leaving newParentId out means the top level. The grandchild was moved away in the step before,
  // so child arrives there alone.
  ok("move_folder", fmt::format(R"({{"id": {}}})", child));                                   // to the top level
  EXPECT_EQ(shape(ok("list_folders")), "child root sibling(grandchild)");
}

TEST_F(FolderCommands, MoveEndsOnACycleInAStoredTree) {
  // An imported database may hold a cycle that no command would make.
  std::int64_t a = folder("a");
  // With b under a, the update below makes a the child of b: the ancestors of a are then b, a, b
  // and so on, with no top level to stop at.
  std::int64_t b = folder("b", a);
  std::int64_t c = folder("c");
  exec(
      fmt::format("PRAGMA foreign_keys = OFF; UPDATE folders SET parent_id = {} WHERE id = {}; "
                  "PRAGMA foreign_keys = ON;",
                  b, a));
  // c is not on the cycle, so a walk up from a never meets it and has to end by itself. The move
  // is then allowed.
  ok("move_folder", fmt::format(R"({{"id": {}, "newParentId": {}}})", c, a));
  EXPECT_EQ(parent_of(c), a);
  EXPECT_EQ(fails("move_folder", fmt::format(R"({{"id": {}, "newParentId": {}}})", a, b)),
            "参数无效: 不能把文件夹移到自己的子孙中");
  // Moving one out to the top level breaks the cycle.
  ok("move_folder", fmt::format(R"({{"id": {}}})", a));
  EXPECT_EQ(shape(ok("list_folders")), "a(b c)");
}

TEST_F(FolderCommands, ReorderIsAllOrNothing) {
  std::int64_t f1 = folder("f1"), f2 = folder("f2"), f3 = folder("f3");
  EXPECT_TRUE(ok("reorder_folders", R"({"orderedIds": []})").is_null());
  // The unknown id 999 is passed over but still uses up its position: f3 gets 0, f1 gets 1 and f2
  // gets 3.
  ok("reorder_folders", fmt::format(R"({{"orderedIds": [{}, {}, 999, {}]}})", f3, f1, f2));
  EXPECT_EQ(shape(ok("list_folders")), "f3 f1 f2");
  {
    auto conn = state->db.lock();
    EXPECT_EQ(*(*conn)->query_row(
                  "SELECT sort_order FROM folders WHERE id = ?1",
                  [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }, f2),
              3);
  }
  // A statement that fails half way leaves every position as it was.
  exec(
      fmt::format("CREATE TRIGGER refuse BEFORE UPDATE OF sort_order ON folders WHEN new.id = {} "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                  f2));
  // f1 comes before the refused f2. Were its new position 0 kept, f1 and f3 would tie at 0 and
  // list by name, as "f1 f3 f2".
  EXPECT_EQ(fails("reorder_folders", fmt::format(R"({{"orderedIds": [{}, {}, {}]}})", f1, f2, f3)),
            "数据库错误: refused");
  EXPECT_EQ(shape(ok("list_folders")), "f3 f1 f2");
  // One element of the wrong type fails the whole argument list; the number before it is not used
  // alone.
  EXPECT_EQ(fails("reorder_folders", R"({"orderedIds": [1, "2"]})"),
            "invalid args `orderedIds` for command `reorder_folders`: invalid type: string \"2\", expected i64");
}

}  // namespace
}  // namespace lorewell::commands
