/*
 * Checks how a call finds its command: the table of names, the exact match on a name, and the
 * rejection texts for greet's single argument.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

using testing::CommandDriver;

TEST(CommandTable, EveryBuiltCommandIsOneOfTheNamesOnce) {
  std::set<std::string_view> names(kCommandNames.begin(), kCommandNames.end());
  // A repeated name would collapse in the set and make it smaller than the list.
  EXPECT_EQ(names.size(), kCommandNames.size());
  // Only the areas listed here are checked, so a new one has to be added by hand.
  for (auto area : {general_commands, note_commands, folder_commands, search_commands, trash_commands, daily_commands,
                    template_commands, tag_commands, link_commands, image_commands, task_commands, transfer_commands,
                    ai_commands, sync_commands})
    for (const auto& entry : area()) EXPECT_TRUE(names.count(entry.name)) << entry.name;
}

class Dispatch : public CommandDriver {};

TEST_F(Dispatch, NamesMatchExactly) {
  // A blank name is not an empty one: the space is kept, which gives two spaces after the comma.
  EXPECT_EQ(ok("greet", R"({"name": " "})"), "Hello,  ! 这是来自后端的问候!");
  for (auto name : {"Greet", "greet ", "gree", "no_such_command"}) {
    auto r = call(name, R"({"name": "x"})");
    EXPECT_FALSE(r.taken) << name;
    EXPECT_EQ(r.error(), "Command " + std::string(name) + " not found");
  }
}

TEST_F(Dispatch, ArgumentRejectionTexts) {
  // The first three errors come from reading the argument and carry its prefix. The empty string
  // is a valid string, so greet itself refuses it with a bare text.
  struct {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({})", "invalid args `name` for command `greet`: command greet missing required key name"},
      {R"({"name": 5})", "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
      {R"({"name": null})", "invalid args `name` for command `greet`: invalid type: null, expected a string"},
      {R"({"name": ""})", "名称不能为空"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails("greet", c.args), c.error) << c.args;
  auto bytes = call_with("greet", std::nullopt);
  EXPECT_EQ(bytes.error(),
            "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call "
            "used a bytes payload");
  // Extra keys are ignored.
  EXPECT_EQ(ok("greet", R"({"name": "a", "other": [1]})"), "Hello, a! 这是来自后端的问候!");
}

}  // namespace
}  // namespace lorewell::commands
