// Statements of the tasks and task_links tables: the task list with its filters and order, one
// task, creation with links in one transaction, field updates that re-arm the reminder, status
// toggling, the counters of open tasks, the snooze, and the reminder's due query. Every function
// runs on a connection the caller has locked; the input checks that come before the lock are the
// pure validate_* functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/inputs.hpp"
#include "models/library.hpp"

namespace lorewell::database {

// The counters of the dashboard's to-do tile; camelCase keys.
struct TaskStats {
  std::int64_t total_todo = 0;
  std::int64_t total_done = 0;
  std::int64_t urgent_todo = 0;
  std::int64_t overdue = 0;
  std::int64_t due_today = 0;
};

Json serialize_task_stats(const TaskStats& stats);
inline void to_json(Json& j, const TaskStats& v) { j = serialize_task_stats(v); }

// InvalidInput "任务标题不能为空" for a title that is blank after trimming.
Result<void> validate_task_title(std::string_view title);
// InvalidInput "非法的 priority: {}" outside 0..2.
Result<void> validate_task_priority(std::int32_t priority);

// Tasks matching the query (every field optional), to do first, then by priority, due date
// (dated first, by text) and last change; each with its links in id order. Any number of tasks.
Result<std::vector<Task>> list_tasks(sqlite::Connection& conn, const TaskQuery& query);
// The task with its links; none when there is no such row.
Result<std::optional<Task>> find_task(sqlite::Connection& conn, std::int64_t id);
// Checks the link and inserts it; the new id is the connection's last inserted row id.
Result<void> insert_task_link(sqlite::Connection& conn, std::int64_t task_id, const TaskLinkInput& link);
// Inserts the task and its links in one transaction and returns the task's id; any failure leaves
// nothing. REQUIRES: title and priority checked.
Result<std::int64_t> create_task(sqlite::Connection& conn, const CreateTaskInput& input);
// Sets the given fields; false when nothing was given or no row has the id. Setting or clearing
// the due date and setting the offset re-arm the reminder. REQUIRES: title and priority checked.
Result<bool> update_task(sqlite::Connection& conn, std::int64_t id, const UpdateTaskInput& input);
// Flips to do and done and returns the new status; no row is the no-rows database error.
Result<std::int32_t> toggle_task_status(sqlite::Connection& conn, std::int64_t id);
Result<bool> delete_task(sqlite::Connection& conn, std::int64_t id);
Result<bool> remove_task_link(sqlite::Connection& conn, std::int64_t link_id);

Result<TaskStats> task_stats(sqlite::Connection& conn);
// Moves the due moment by `minutes` (from the end of the day for a date alone or no date) and,
// for a task with a reminder, at least far enough that the reminder falls `minutes` from now;
// re-arms the reminder. False when no row has the id. REQUIRES: minutes > 0.
Result<bool> snooze_task(sqlite::Connection& conn, std::int64_t id, std::int32_t minutes);

// Armed open tasks whose reminder moment is not later than `now` (local "YYYY-MM-DD HH:MM:SS");
// a date alone falls due at `all_day_time` ("HH:MM:SS") of its day. Tasks without links.
Result<std::vector<Task>> due_reminders(sqlite::Connection& conn, std::string_view all_day_time, std::string_view now);
// Sets reminded_at, which disarms the reminder until a task command re-arms it.
Result<void> mark_task_reminded(sqlite::Connection& conn, std::int64_t id, std::string_view now);

}  // namespace lorewell::database
