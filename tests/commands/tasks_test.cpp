/*
 * Checks the task commands against a SQLite database: listing and filtering, creation with links,
 * partial updates, status toggling, statistics and snoozing. Requests go through the command layer
 * by name, while exec, text and scalar set up or read the tables directly, so stored values are
 * checked apart from the replies. Statistics and snoozing depend on the current time, so their
 * fixture pins the clock and each case sets the local time before it runs its command.
 */
#include <gtest/gtest.h>

#include "commands/sqlite_clock.hpp"
#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

class TaskCommands : public testing::CommandDriver {
 protected:
  std::int64_t create(std::string_view input) {
    auto id = ok("create_task", fmt::format(R"({{"input": {}}})", input));
    return id.is_number_integer() ? id.get<std::int64_t>() : -1;
  }
  Json task(std::int64_t id) { return ok("get_task", fmt::format(R"({{"id": {}}})", id)); }
  std::vector<std::int64_t> ids(std::string_view args) {
    std::vector<std::int64_t> out;
    for (const auto& t : ok("list_tasks", args)) out.push_back(t["id"]);
    return out;
  }
};

TEST_F(TaskCommands, ListOrderAndFilters) {
  exec(R"(INSERT INTO tasks (id, title, description, priority, status, due_date, updated_at) VALUES
      (1, 'Buy milk', NULL, 1, 0, '2025-03-01', '2025-01-01 00:00:01'),
      (2, 'Call Bob', NULL, 0, 0, '2025-03-01 10:00:00', '2025-01-01 00:00:02'),
      (3, 'Write report', NULL, 0, 0, '2025-03-01', '2025-01-01 00:00:03'),
      (4, 'Plan trip', NULL, 1, 0, NULL, '2025-01-01 00:00:04'),
      (5, 'Done thing', NULL, 0, 1, '2025-01-01', '2025-01-01 00:00:05'),
      (6, '50% off', 'Discount', 2, 0, NULL, '2025-01-01 00:00:06'),
      (7, 'a_b', NULL, 2, 0, NULL, '2025-01-01 00:00:07');
    INSERT INTO task_links (id, task_id, kind, target) VALUES (3, 6, 'url', 'u'), (1, 2, 'note', '1'), (2, 6, 'path', '/p');)");
  using Ids = std::vector<std::int64_t>;
  // Open tasks come before done ones, then lower priority numbers, then tasks with a due date
  // before those without, then the latest update: 7 precedes 6 by its updated_at alone, and 5 is
  // last because it is done.
  const Ids all{3, 2, 1, 4, 7, 6, 5};
  // Null, missing and blank filters mean no filter, and an unknown status finds nothing without
  // being an error. The keyword is trimmed, ignores letter case and looks in title and
  // description; % and _ work as LIKE wildcards, so "a_l" finds "Call Bob" through "all".
  struct {
    const char* args;
    Ids expected;
  } cases[] = {
      {"{}", all},
      {R"({"query": null})", all},
      {R"({"query": {}})", all},
      {R"({"query": {"status": null, "keyword": " \t ", "priority": null}})", all},
      {R"({"query": {"keyword": "%"}})", all},
      {R"({"query": {"status": 1}})", {5}},
      {R"({"query": {"priority": 0}})", {3, 2, 5}},
      {R"({"query": {"keyword": "discount"}})", {6}},
      {R"({"query": {"keyword": " a_b "}})", {7}},
      {R"({"query": {"keyword": "a_l"}})", {2}},
      {R"({"query": {"status": 0, "priority": 2, "keyword": "OFF"}})", {6}},
      {R"({"query": {"keyword": "nothing"}})", {}},
      {R"({"query": {"status": 7}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.args), c.expected) << c.args;

  auto listed = ok("list_tasks", R"({"query": {"priority": 2}})");
  // Priority 2 lists task 7, then 6. A task without links has an empty array and not null, and
  // task 6 has its links by id although 3 was inserted first.
  EXPECT_EQ(listed[0]["links"], Json::array());
  EXPECT_EQ(listed[1]["links"], Json::parse(R"([{"id":2,"task_id":6,"kind":"path","target":"/p","label":null},
                                               {"id":3,"task_id":6,"kind":"url","target":"u","label":null}])"));
}

TEST_F(TaskCommands, ListServesMoreTasksThanBoundParametersAllow) {
  // SQLite by default binds at most 32766 parameters to a statement, so 33000 tasks would break a
  // link query with one placeholder per task id. Every task gets one link whose target carries its
  // id, which shows below that links land on their own task.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33000) "
      "INSERT INTO tasks (id, title) SELECT i, 't' || i FROM n;"
      "INSERT INTO task_links (task_id, kind, target) SELECT id, 'url', 'u' || id FROM tasks;");
  auto all = ok("list_tasks");
  ASSERT_EQ(all.size(), 33000u);
  for (const auto& t : all) {
    ASSERT_EQ(t["links"].size(), 1u);
    ASSERT_EQ(t["links"][0]["target"], "u" + std::to_string(t["id"].get<std::int64_t>()));
  }
}

TEST_F(TaskCommands, CreateChecksInputAndIsAllOrNothing) {
  // Blank checks look at trimmed text, but what is stored keeps its spaces, in the title as in the
  // link target. Priority falls back to 1 when it is absent.
  auto id = create(R"({"title": " Pay rent ", "links": [{"kind": "note", "target": " 12", "label": "Rent"},
                                                         {"kind": "url", "target": "https://x"}]})");
  auto t = task(id);
  EXPECT_EQ(t["title"], " Pay rent ");
  EXPECT_EQ(t["priority"], 1);
  EXPECT_EQ(t["important"], false);
  EXPECT_EQ(t["status"], 0);
  EXPECT_TRUE(t["due_date"].is_null());
  EXPECT_EQ(t["links"], Json::parse(R"([{"id":1,"task_id":1,"kind":"note","target":" 12","label":"Rent"},
                                       {"id":2,"task_id":1,"kind":"url","target":"https://x","label":null}])"));

  // Two of the bad links follow a good one, so a command that wrote while it checked would leave a
  // task and a link behind. Kinds must match exactly: neither URL nor "url " is taken as url.
  struct {
    const char* input;
    const char* error;
  } refused[] = {
      {R"({"title": "  "})", "参数无效: 任务标题不能为空"},
      {R"({"title": "x", "priority": 3})", "参数无效: 非法的 priority: 3"},
      {R"({"title": "x", "priority": -1})", "参数无效: 非法的 priority: -1"},
      {R"({"title": "x", "links": [{"kind": "url", "target": "a"}, {"kind": "URL", "target": "b"}]})",
       "参数无效: 非法的关联类型: URL"},
      {R"({"title": "x", "links": [{"kind": "path", "target": "a"}, {"kind": "path", "target": "   "}]})",
       "参数无效: 关联目标不能为空"},
      {R"({"title": "x", "links": [{"kind": "url ", "target": "a"}]})", "参数无效: 非法的关联类型: url "},
  };
  for (const auto& c : refused)
    EXPECT_EQ(fails("create_task", fmt::format(R"({{"input": {}}})", c.input)), c.error) << c.input;
  // What remains is the one task and its two links from the successful create above.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tasks"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_links"), 2);
  EXPECT_EQ(fails("get_task", R"({"id": 9})"), "任务 9 不存在");
}

TEST_F(TaskCommands, UpdateFlags) {
  // Every case starts from this row again. updated_at lies far in the past so that a write shows,
  // and reminded_at is set so that a reset to NULL shows.
  const std::string base =
      "DELETE FROM tasks; INSERT INTO tasks (id, title, description, due_date, remind_before_minutes, reminded_at, "
      "updated_at) VALUES (1, 't', 'd', '2025-03-01', 30, '2025-02-28 08:00:00', '2000-01-01 00:00:00');";
  // A new or cleared due date and a new reminder offset reset reminded_at; clearing the offset
  // leaves it. A clear flag wins over a value sent with it, null counts as absent, and input
  // without a change answers false and leaves updated_at alone.
  struct {
    const char* input;
    bool changed;
    const char* column;
    const char* value;
    const char* reminded_at;
  } cases[] = {
      {"{}", false, "updated_at", "2000-01-01 00:00:00", "2025-02-28 08:00:00"},
      {R"({"title": null, "description": null, "clear_due_date": false, "clear_remind_before_minutes": false})", false,
       "updated_at", "2000-01-01 00:00:00", "2025-02-28 08:00:00"},
      {R"({"title": "new"})", true, "title", "new", "2025-02-28 08:00:00"},
      {R"({"description": ""})", true, "description", "", "2025-02-28 08:00:00"},
      {R"({"important": true})", true, "important", "1", "2025-02-28 08:00:00"},
      {R"({"due_date": "2025-04-01 10:00:00"})", true, "due_date", "2025-04-01 10:00:00", "NULL"},
      {R"({"clear_due_date": true, "due_date": "2025-04-01"})", true, "due_date", "NULL", "NULL"},
      {R"({"remind_before_minutes": 15})", true, "remind_before_minutes", "15", "NULL"},
      {R"({"clear_remind_before_minutes": true, "remind_before_minutes": 15})", true, "remind_before_minutes", "NULL",
       "2025-02-28 08:00:00"},
  };
  for (const auto& c : cases) {
    exec(base);
    EXPECT_EQ(ok("update_task", fmt::format(R"({{"id": 1, "input": {}}})", c.input)), c.changed) << c.input;
    // The cast lets integer columns such as important be compared as text, and a NULL comes back
    // as the word NULL.
    EXPECT_EQ(text(fmt::format("SELECT CAST({} AS TEXT) FROM tasks", c.column)), c.value) << c.input;
    EXPECT_EQ(text("SELECT reminded_at FROM tasks"), c.reminded_at) << c.input;
    if (c.changed) {
      EXPECT_NE(text("SELECT updated_at FROM tasks"), "2000-01-01 00:00:00") << c.input;
    }
  }
  EXPECT_EQ(ok("update_task", R"({"id": 2, "input": {"title": "x"}})"), false);
  EXPECT_EQ(fails("update_task", R"({"id": 1, "input": {"title": " "}})"), "参数无效: 任务标题不能为空");
  EXPECT_EQ(fails("update_task", R"({"id": 1, "input": {"priority": 5}})"), "参数无效: 非法的 priority: 5");
}

TEST_F(TaskCommands, ToggleDeleteAndLinks) {
  auto id = create(R"({"title": "t", "due_date": "2025-03-01", "remind_before_minutes": 0})");
  exec("UPDATE tasks SET reminded_at = '2025-03-01 09:00:00'");
  // The reply is the new status. Finishing stamps completed_at and reopening clears it, but
  // reminded_at stays as it was.
  EXPECT_EQ(ok("toggle_task_status", R"({"id": 1})"), 1);
  EXPECT_NE(text("SELECT completed_at FROM tasks"), "NULL");
  EXPECT_EQ(ok("toggle_task_status", R"({"id": 1})"), 0);
  EXPECT_EQ(text("SELECT completed_at FROM tasks"), "NULL");
  EXPECT_EQ(text("SELECT reminded_at FROM tasks"), "2025-03-01 09:00:00");
  EXPECT_EQ(fails("toggle_task_status", R"({"id": 5})"), "数据库错误: Query returned no rows");

  EXPECT_EQ(ok("add_task_link", fmt::format(R"({{"taskId": {}, "input": {{"kind": "path", "target": "/a"}}}})", id)),
            1);
  EXPECT_EQ(ok("add_task_link", R"({"taskId": 1, "input": {"kind": "url", "target": "b"}})"), 2);
  EXPECT_EQ(fails("add_task_link", R"({"taskId": 9, "input": {"kind": "url", "target": "b"}})"),
            "数据库错误: FOREIGN KEY constraint failed");
  EXPECT_EQ(fails("add_task_link", R"({"taskId": 1, "input": {"kind": "Note", "target": "1"}})"),
            "参数无效: 非法的关联类型: Note");
  EXPECT_EQ(ok("remove_task_link", R"({"linkId": 1})"), true);
  EXPECT_EQ(ok("remove_task_link", R"({"linkId": 1})"), false);
  EXPECT_EQ(task(id)["links"].size(), 1u);

  EXPECT_EQ(ok("delete_task", R"({"id": 1})"), true);
  // The link to "b" was still there before the delete, so zero shows that links go with their
  // task.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_links"), 0);
  EXPECT_EQ(ok("delete_task", R"({"id": 1})"), false);
}

// SQLite's "now" pinned, in Asia/Shanghai, where the UTC date lags the local one until 08:00.
class PinnedTaskCommands : public TaskCommands {
 protected:
  // Its lifetime spans the test body, while the time itself is set through the static set_local.
  testing::PinnedSqliteClock clock;
};

TEST_F(PinnedTaskCommands, StatsCountByLocalDayAroundMidnight) {
  testing::PinnedSqliteClock::set_local("2026-03-10 12:00:00");
  EXPECT_EQ(ok("get_task_stats"),
            Json::parse(R"({"totalTodo":0,"totalDone":0,"urgentTodo":0,"overdue":0,"dueToday":0})"));
  // Seven of the eight are open. "unreadable" and "no date" count in the totals but never as
  // overdue or due today.
  exec(R"(INSERT INTO tasks (title, priority, status, due_date) VALUES
      ('all day 10th', 1, 0, '2026-03-10'),
      ('all day 11th', 1, 0, '2026-03-11'),
      ('timed late on the 10th', 0, 0, '2026-03-10 23:59:00'),
      ('timed early on the 11th', 1, 0, '2026-03-11 00:00:10'),
      ('timed later on the 11th', 1, 0, '2026-03-11 18:00:00'),
      ('done and past', 0, 1, '2026-03-01'),
      ('unreadable', 2, 0, 'someday'),
      ('no date', 0, 0, NULL);)");
  // An all-day task is due until its day ends, a timed one until its moment. At 23:59:30 on the
  // 10th just the 23:59:00 task is overdue, yet it still counts as due today beside the all-day
  // one; by the 12th the five open tasks with a readable date are overdue.
  struct {
    const char* now;
    int overdue, due_today;
  } cases[] = {
      {"2026-03-10 23:59:30", 1, 2},
      {"2026-03-11 00:00:30", 3, 3},
      {"2026-03-11 07:59:59", 3, 3},  // UTC is still on the 10th
      {"2026-03-12 00:00:00", 5, 0},
  };
  for (const auto& c : cases) {
    testing::PinnedSqliteClock::set_local(c.now);
    EXPECT_EQ(
        ok("get_task_stats"),
        Json(
            {{"totalTodo", 7}, {"totalDone", 1}, {"urgentTodo", 2}, {"overdue", c.overdue}, {"dueToday", c.due_today}}))
        << c.now;
  }
}

TEST_F(PinnedTaskCommands, SnoozeMovesTheDueMoment) {
  // The new due time is the old one plus the minutes, where an all-day date counts as 23:59:59 of
  // its day and no date as 23:59:59 today. With a reminder offset it is at least now plus minutes
  // plus offset: a 2020 date with offset 30, snoozed 15 minutes at 12:00, gives 12:45. Without an
  // offset it may stay in the past.
  struct {
    const char* now;
    const char* due;     // SQL literal
    const char* offset;  // SQL literal
    int minutes;
    const char* expected;
  } cases[] = {
      {"2026-03-10 12:00:00", "'2026-03-10'", "NULL", 15, "2026-03-11 00:14:59"},
      {"2026-03-10 12:00:00", "NULL", "NULL", 5, "2026-03-11 00:04:59"},
      {"2026-03-10 23:58:00", "NULL", "0", 5, "2026-03-11 00:04:59"},
      {"2026-03-10 08:00:00", "'2026-03-10 09:00:00'", "0", 60, "2026-03-10 10:00:00"},
      {"2026-03-10 12:00:00", "'2026-03-10 09:00:00'", "NULL", 60, "2026-03-10 10:00:00"},
      {"2026-03-10 12:00:00", "'someday-later'", "0", 5, nullptr},
      // The reminder must land the chosen minutes from now, not in the past.
      {"2026-03-10 12:00:00", "'2026-03-10 09:00:00'", "0", 60, "2026-03-10 13:00:00"},
      {"2026-03-10 12:00:00", "'2020-01-01 09:00:00'", "0", 5, "2026-03-10 12:05:00"},
      {"2026-03-10 12:00:00", "'2020-01-01'", "30", 15, "2026-03-10 12:45:00"},
      {"2026-03-10 12:00:00", "'2026-03-11 10:00:00'", "1440", 5, "2026-03-11 12:05:00"},
  };
  for (const auto& c : cases) {
    testing::PinnedSqliteClock::set_local(c.now);
    exec(
        fmt::format("DELETE FROM tasks; INSERT INTO tasks (id, title, status, due_date, remind_before_minutes, "
                    "reminded_at, updated_at) VALUES (1, 't', 0, {}, {}, '2025-01-01 00:00:00', '2000-01-01 00:00:00')",
                    c.due, c.offset));
    std::string label = fmt::format("{} {} {}", c.now, c.due, c.offset);
    EXPECT_EQ(ok("snooze_task_reminder", fmt::format(R"({{"id": 1, "minutes": {}}})", c.minutes)), true) << label;
    auto t = task(1);
    EXPECT_EQ(t["due_date"], c.expected ? Json(c.expected) : Json(nullptr)) << label;
    EXPECT_TRUE(t["reminded_at"].is_null()) << label;
    // updated_at is written in local time, so it equals the pinned now.
    EXPECT_EQ(t["updated_at"], c.now) << label;
    EXPECT_EQ(t["status"], 0) << label;
    // The std::string makes this a comparison of text; two const char* would compare addresses.
    EXPECT_EQ(t["remind_before_minutes"], c.offset == std::string("NULL") ? Json(nullptr) : Json(std::stoi(c.offset)));
  }
  exec("UPDATE tasks SET status = 1");
  EXPECT_EQ(ok("snooze_task_reminder", R"({"id": 1, "minutes": 5})"), true);
  for (const char* minutes : {"0", "-5"})
    EXPECT_EQ(fails("snooze_task_reminder", fmt::format(R"({{"id": 1, "minutes": {}}})", minutes)),
              "参数无效: snooze 分钟数必须大于 0");
  EXPECT_EQ(fails("snooze_task_reminder", R"({"id": 42, "minutes": 5})"), "任务 42 不存在");
}

}  // namespace
}  // namespace lorewell::commands
