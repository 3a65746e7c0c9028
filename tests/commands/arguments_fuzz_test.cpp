/*
 * Throws random arguments at the library commands and checks each answer. One fuzz source picks a
 * command name, some argument keys and nested JSON values for them. The calls run one after
 * another against the same small seeded library, so later calls meet whatever earlier ones left
 * behind. Once the run ends, SQLite's own checks look at the database those calls have shaped.
 */
#include <gtest/gtest.h>

#include <limits>

#include "support/command_driver.hpp"
#include "support/fuzz.hpp"

namespace lorewell::commands {
namespace {

using namespace std::chrono_literals;

// Library commands that touch nothing but the database and the data directory.
const std::vector<std::string> kCommands = {
    "create_note",
    "update_note",
    "delete_note",
    "get_note",
    "list_notes",
    "toggle_pin",
    "move_note_to_folder",
    "create_folder",
    "rename_folder",
    "delete_folder",
    "list_folders",
    "move_folder",
    "reorder_folders",
    "create_tag",
    "list_tags",
    "rename_tag",
    "delete_tag",
    "add_tag_to_note",
    "remove_tag_from_note",
    "get_note_tags",
    "list_notes_by_tag",
    "search_notes",
    "list_tasks",
    "get_task",
    "create_task",
    "update_task",
    "toggle_task_status",
    "delete_task",
    "add_task_link",
    "remove_task_link",
    "get_task_stats",
    "snooze_task_reminder",
    "sync_note_links",
    "get_backlinks",
    "search_link_targets",
    "find_note_id_by_title_loose",
    "get_graph_data",
    "list_templates",
    "get_template",
    "create_template",
    "update_template",
    "delete_template",
    "get_daily",
    "get_or_create_daily",
    "list_daily_dates",
    "get_dashboard_stats",
    "get_writing_trend",
    "get_config",
    "set_config",
    "delete_config",
};

// Several names appear in both spellings because commands read camelCase argument keys such as
// noteId, while structs inside the arguments have snake_case fields such as page_size. The same
// list serves every nesting level.
const std::vector<std::string> kKeys = {
    "id",
    "input",
    "query",
    "title",
    "content",
    "folder_id",
    "folderId",
    "page",
    "page_size",
    "keyword",
    "name",
    "color",
    "note_id",
    "noteId",
    "tag_id",
    "tagId",
    "parent_id",
    "parentId",
    "new_parent_id",
    "ids",
    "orders",
    "limit",
    "days",
    "key",
    "value",
    "date",
    "status",
    "priority",
    "due_date",
    "dueDate",
    "task_id",
    "taskId",
    "kind",
    "target",
    "label",
    "minutes",
    "description",
    "is_pinned",
    "sort_by",
    "link_id",
    "targets",
    "important",
    "remind_before_minutes",
    "remindBeforeMinutes",
    "source_id",
    "sourceId",
};

Json scalar(testing::Fuzz& f) {
  switch (f.below(12)) {
    case 0:
      return nullptr;
    case 1:
      // Gives 0 to 5, so an id drawn here can hit the seeded rows 1 and 2 or miss them.
      return static_cast<std::int64_t>(f.below(6));
    case 2:
      return -1;
    case 3:
      return std::numeric_limits<std::int64_t>::max();
    case 4:
      return std::numeric_limits<std::int64_t>::min();
    case 5:
      // Too large for a signed 64-bit integer, unlike the two limits above, which just fit.
      return std::numeric_limits<std::uint64_t>::max();
    case 6:
      return 1.5;
    case 7:
      return f.chance(2);
    case 8: {
      static const char* texts[] = {
          "",    "x",   "2024-02-30", "2024-01-05 10:00:00", "../../x", "%", "' OR 1=1 --", "\"", "[[n]]", "长",
          "   ", "NaN", "1e999"};
      return texts[f.below(std::size(texts))];
    }
    case 9:
      return std::string(f.below(3000), 'a');
    case 10:
      return Json::array();
    // Reached for 11 alone, since below(12) gives 0 to 11. A further case needs a larger bound
    // too.
    default:
      return Json::object();
  }
}

Json value(testing::Fuzz& f, int depth) {
  // The depth test ends the recursion. Arguments start at depth 1, so a list may hold a list, but
  // whatever lies at depth 3 is a scalar or an empty container.
  if (depth >= 3 || f.chance(2)) return scalar(f);
  if (f.chance(3)) {
    Json a = Json::array();
    for (std::size_t i = 0, n = f.below(4); i < n; ++i) a.push_back(value(f, depth + 1));
    return a;
  }
  Json o = Json::object();
  // A key drawn twice overwrites its earlier value, so the object may end up with fewer than n
  // members.
  for (std::size_t i = 0, n = f.below(5); i < n; ++i) o[f.pick(kKeys)] = value(f, depth + 1);
  return o;
}

class ArgumentFuzz : public testing::CommandDriver {};

// Whatever the arguments, every command answers once: a result that is JSON, or a rejection that
// is a text; and the library stays whole.
TEST_F(ArgumentFuzz, EveryCommandAnswersAnyArguments) {
  exec(R"(
    INSERT INTO folders (id, name) VALUES (1, 'f'), (2, 'g');
    INSERT INTO notes (id, title, content, folder_id) VALUES (1, 'n', 'see [[m]]', 1), (2, 'm', 'x', NULL);
    INSERT INTO tags (id, name) VALUES (1, 't');
    INSERT INTO tasks (id, title) VALUES (1, 'task');
  )");
  testing::fuzz_for(3s, 0x41524753, [&](testing::Fuzz& f) {
    const std::string& command = f.pick(kCommands);
    // Left empty, this stands for a call with a bytes payload, which is different from an empty
    // argument object.
    std::optional<Json> args;
    if (!f.chance(20)) {
      args = Json::object();
      for (std::size_t i = 0, n = f.below(4); i < n; ++i) (*args)[f.pick(kKeys)] = value(f, 1);
    }
    SCOPED_TRACE(command + " " + (args ? args->dump() : "(bytes)"));
    auto r = call_with(command, args);
    if (!r.ok) {
      EXPECT_TRUE(r.value.is_string()) << r.value.dump();
    }
    // An unknown name is also rejected with a text and would pass the check above, so this catches
    // an entry of kCommands that no longer names a command.
    EXPECT_NE(r.value, Json("Command " + command + " not found"));
  });
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(text("PRAGMA foreign_key_check"), "NULL");
}

}  // namespace
}  // namespace lorewell::commands
