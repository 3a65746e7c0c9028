/*
 * Tests the note template commands, from the templates a new database is seeded with to creating,
 * updating and deleting one. Replies are compared with each other and with the seed list, and a
 * trigger provokes a failure after the insert to show that nothing half-made is stored. Expected
 * counts rest on four seeded templates being there at the start.
 */
#include <gtest/gtest.h>

#include "database/schema.hpp"
#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

class TemplateCommands : public testing::CommandDriver {};

TEST_F(TemplateCommands, SeededTemplatesInIdOrder) {
  Json list = ok("list_templates");
  const auto& seeds = database::schema::seed_templates();
  ASSERT_EQ(list.size(), seeds.size());
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    // Seeds are stored in list order, so seed 0 has id 1.
    EXPECT_EQ(list[i]["id"], i + 1);
    EXPECT_EQ(list[i]["name"], seeds[i].name);
  }
  Json first = ok("get_template", R"({"id": 1})");
  EXPECT_EQ(first, list[0]);
  // The expected key order is not alphabetical, so this also needs Json to keep its keys in
  // insertion order.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "content", "created_at"}));
  EXPECT_EQ(fails("get_template", R"({"id": 999})"), "数据库错误: Query returned no rows");
}

TEST_F(TemplateCommands, CreateUpdateDelete) {
  // The name must not be blank, yet it is stored with its spaces, and empty description and
  // content are allowed.
  Json created = ok("create_template", R"({"input": {"name": "  Mine  ", "description": "", "content": ""}})");
  std::int64_t id = created["id"];
  EXPECT_EQ(created["name"], "  Mine  ");
  EXPECT_EQ(created["description"], "");
  EXPECT_FALSE(created["created_at"].get<std::string>().empty());
  ok("create_template", R"({"input": ["  Mine  ", "same name", "ok"]})");  // names may repeat; array form

  Json updated = ok("update_template",
                    fmt::format(R"({{"id": {}, "input": {{"name": "N", "description": "d", "content": "c"}}}})", id));
  EXPECT_EQ(updated["name"], "N");
  EXPECT_EQ(updated["content"], "c");
  EXPECT_EQ(updated["created_at"], created["created_at"]);
  EXPECT_EQ(ok("get_template", fmt::format(R"({{"id": {}}})", id)), updated);

  struct {
    const char* command;
    std::string args;
    std::string error;
  } cases[] = {
      {"create_template", R"({"input": {"name": " ", "description": "", "content": ""}})",
       "参数无效: 模板名称不能为空"},
      // A blank name is refused before the id is looked at.
      {"update_template", R"({"id": 999, "input": {"name": "", "description": "", "content": ""}})",
       "参数无效: 模板名称不能为空"},
      {"update_template", R"({"id": 999, "input": {"name": "x", "description": "", "content": ""}})",
       "未找到: 模板 999 不存在"},
      {"create_template", R"({"input": {"name": "x", "content": ""}})",
       "invalid args `input` for command `create_template`: missing field `description`"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.command, c.args), c.error) << c.args;
  // Four seeds and the two created above; the refused calls added none.
  EXPECT_EQ(ok("list_templates").size(), 6u);

  EXPECT_TRUE(ok("delete_template", fmt::format(R"({{"id": {}}})", id)).is_null());
  EXPECT_EQ(fails("delete_template", fmt::format(R"({{"id": {}}})", id)), fmt::format("未找到: 模板 {} 不存在", id));
}

TEST_F(TemplateCommands, AFailedReadBackStoresNothing) {
  // A row the reader refuses (text that is not UTF-8) makes the read-back fail.
  exec(
      "CREATE TRIGGER spoil AFTER INSERT ON note_templates BEGIN "
      "UPDATE note_templates SET created_at = CAST(x'ff' AS TEXT) WHERE id = new.id; END;");
  // The insert itself succeeds and the trigger then spoils the new row, so create_template fails
  // when it reads that row for its reply and has to undo the insert.
  EXPECT_TRUE(fails("create_template", R"({"input": {"name": "x", "description": "", "content": ""}})")
                  .starts_with("数据库错误: "));
  exec("DROP TRIGGER spoil");
  EXPECT_EQ(ok("list_templates").size(), 4u);
}

}  // namespace
}  // namespace lorewell::commands
