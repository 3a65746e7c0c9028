/*
 * Turns task queries, edits and reminder rules into SQL on a connection the caller has locked.
 * Optional filters and fields become text fragments with a parallel list of values, joined into
 * one statement and bound in the same order. Reminders hang on reminded_at: due_reminders picks
 * rows where it is NULL, mark_task_reminded fills it, and update_task and snooze_task set it back
 * to NULL. Due dates are text, and one of at most 10 characters is taken as a date without a time.
 */
#include "database/tasks.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <variant>

#include "database/rows.hpp"
#include "database/statement_helpers.hpp"
#include "util/unicode.hpp"

namespace lorewell::database {

namespace {

// A value bound to a statement that is put together from fixed fragments.
using Value = std::variant<std::int64_t, std::string>;

// SQLite numbers parameters from 1 and plain ? marks from left to right, so the values must be in
// the order of their marks. The first failed bind ends the loop.
sqlite::Result<void> bind_values(sqlite::Statement& stmt, const std::vector<Value>& values) {
  int index = 0;
  for (const auto& v : values) {
    auto r = std::visit([&](const auto& x) { return stmt.bind(++index, x); }, v);
    if (!r) return r;
  }
  return {};
}

// The WHERE clause of a task query and its values, for a statement over tasks.
struct Filter {
  // Empty when nothing was asked for; the statement then covers all tasks.
  std::string where;
  std::vector<Value> values;
};

// Each ? added here needs its value added in the same step. Status 0 with keyword " milk " gives
// "WHERE status = ? AND (title LIKE ? OR IFNULL(description, '') LIKE ?)" and the values 0,
// "%milk%", "%milk%".
Filter task_filter(const TaskQuery& query) {
  std::vector<std::string> conditions;
  Filter f;
  if (query.status) {
    conditions.push_back("status = ?");
    f.values.emplace_back(std::int64_t{*query.status});
  }
  if (query.priority) {
    conditions.push_back("priority = ?");
    f.values.emplace_back(std::int64_t{*query.priority});
  }
  if (query.keyword) {
    auto keyword = unicode::trim(*query.keyword);
    // A keyword of blanks alone sets no condition, so it does not narrow the list.
    if (!keyword.empty()) {
      conditions.push_back("(title LIKE ? OR IFNULL(description, '') LIKE ?)");
      std::string pattern = fmt::format("%{}%", keyword);
      f.values.emplace_back(pattern);
      f.values.emplace_back(std::move(pattern));
    }
  }
  if (!conditions.empty()) f.where = fmt::format("WHERE {}", fmt::join(conditions, " AND "));
  return f;
}

// For SQL whose number of values is known only at run time.
template <class T, class F>
Result<std::vector<T>> collect_with(sqlite::Connection& conn, const std::string& sql, const std::vector<Value>& values,
                                    F&& read) {
  auto stmt = db(conn.prepare(sql));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(db(bind_values(*stmt, values)));
  return db(stmt->collect(read));
}

Result<std::int64_t> count(sqlite::Connection& conn, std::string_view sql) {
  return db(conn.query_row(sql, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }));
}

const std::string kTaskSelect = "SELECT " + fields::select_list(fields::kTask) + " FROM tasks";
const std::string kTaskLinkSelect = "SELECT " + fields::select_list(fields::kTaskLink) + " FROM task_links";

}  // namespace

Json serialize_task_stats(const TaskStats& s) {
  Json j = Json::object();
  j["totalTodo"] = s.total_todo;
  j["totalDone"] = s.total_done;
  j["urgentTodo"] = s.urgent_todo;
  j["overdue"] = s.overdue;
  j["dueToday"] = s.due_today;
  return j;
}

// Only the check trims; the title itself is not changed here.
Result<void> validate_task_title(std::string_view title) {
  if (unicode::trim(title).empty()) return std::unexpected(AppError::invalid_input("任务标题不能为空"));
  return {};
}

// 0 is the most pressing: it sorts first in list_tasks and is what the urgent counter counts.
// create_task uses 1 when none is given.
Result<void> validate_task_priority(std::int32_t priority) {
  if (priority < 0 || priority > 2)
    return std::unexpected(AppError::invalid_input(fmt::format("非法的 priority: {}", priority)));
  return {};
}

Result<std::vector<Task>> list_tasks(sqlite::Connection& conn, const TaskQuery& query) {
  Filter filter = task_filter(query);
  // SQLite sorts NULL before other values, so the (due_date IS NULL) term is what puts undated
  // tasks last within a priority.
  auto tasks = collect_with<Task>(
      conn,
      kTaskSelect + " " + filter.where +
          " ORDER BY status ASC, priority ASC, (due_date IS NULL) ASC, due_date ASC, updated_at DESC",
      filter.values, read_task_row);
  if (!tasks || tasks->empty()) return tasks;
  // The links of the same selection in one statement, so the list has no limit on bound values.
  auto links = collect_with<TaskLink>(
      conn, kTaskLinkSelect + " WHERE task_id IN (SELECT id FROM tasks " + filter.where + ") ORDER BY id",
      filter.values, read_task_link_row);
  if (!links) return std::unexpected(links.error());
  // Maps a task's id to its position in the list, so each link finds its task without a search.
  std::unordered_map<std::int64_t, std::size_t> index;
  index.reserve(tasks->size());
  for (std::size_t i = 0; i < tasks->size(); ++i) index.emplace((*tasks)[i].id, i);
  // Links arrive in id order, and appending keeps that order within each task.
  for (auto& link : *links)
    if (auto it = index.find(link.task_id); it != index.end()) (*tasks)[it->second].links.push_back(std::move(link));
  return tasks;
}

// Steps the statement by hand so that a missing row becomes an empty optional, where query_row
// would report an error.
Result<std::optional<Task>> find_task(sqlite::Connection& conn, std::int64_t id) {
  auto stmt = db(conn.prepare(kTaskSelect + " WHERE id = ?1"));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(db(stmt->bind(1, id)));
  auto more = db(stmt->step());
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<Task>{};
  auto task = db(read_task_row(stmt->row()));
  if (!task) return std::unexpected(task.error());
  auto links = db(conn.query_list(kTaskLinkSelect + " WHERE task_id = ?1 ORDER BY id", read_task_link_row, id));
  if (!links) return std::unexpected(links.error());
  task->links = std::move(*links);
  return std::optional<Task>(std::move(*task));
}

Result<void> insert_task_link(sqlite::Connection& conn, std::int64_t task_id, const TaskLinkInput& link) {
  if (link.kind != "note" && link.kind != "path" && link.kind != "url")
    return std::unexpected(AppError::invalid_input(fmt::format("非法的关联类型: {}", link.kind)));
  // Trimming serves the check alone; the target is inserted as given.
  if (unicode::trim(link.target).empty()) return std::unexpected(AppError::invalid_input("关联目标不能为空"));
  return drop_value(db(conn.execute("INSERT INTO task_links (task_id, kind, target, label) VALUES (?1, ?2, ?3, ?4)",
                                    task_id, link.kind, link.target, link.label)));
}

Result<std::int64_t> create_task(sqlite::Connection& conn, const CreateTaskInput& input) {
  return in_transaction(conn, [&]() -> Result<std::int64_t> {
    LW_TRY_VOID(
        db(conn.execute("INSERT INTO tasks (title, description, priority, important, due_date, "
                        "remind_before_minutes) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        input.title, input.description, input.priority.value_or(1), input.important.value_or(false),
                        input.due_date, input.remind_before_minutes)));
    // Must be read before the links go in, since each link insert changes the connection's last
    // row id.
    std::int64_t id = conn.last_insert_rowid();
    if (input.links)
      for (const auto& link : *input.links) LW_TRY_VOID(insert_task_link(conn, id, link));
    // An error returned from inside the loop leaves the lambda early, and the transaction then
    // discards the task and its earlier links too.
    return id;
  });
}

// Builds the SET list from the given fields only. A title "A" with clear_due_date for id 7 gives
// "title = ?, due_date = NULL, reminded_at = NULL", then updated_at, with the values "A" and 7.
Result<bool> update_task(sqlite::Connection& conn, std::int64_t id, const UpdateTaskInput& input) {
  std::vector<std::string> sets;
  std::vector<Value> values;
  // The column name is formatted into the SQL text, so it must be one of the literals below; the
  // value is bound.
  auto set = [&](std::string_view column, Value value) {
    sets.push_back(fmt::format("{} = ?", column));
    values.push_back(std::move(value));
  };
  if (input.title) set("title", *input.title);
  if (input.description) set("description", *input.description);
  if (input.priority) set("priority", std::int64_t{*input.priority});
  if (input.important) set("important", std::int64_t{*input.important ? 1 : 0});
  // Clearing wins when a new due date is given as well.
  if (input.clear_due_date.value_or(false)) {
    sets.insert(sets.end(), {"due_date = NULL", "reminded_at = NULL"});
  } else if (input.due_date) {
    set("due_date", *input.due_date);
    // Without this a task already reminded would stay silent for its new date. The offset branch
    // may add the same fragment again, which SQLite accepts.
    sets.push_back("reminded_at = NULL");
  }
  if (input.clear_remind_before_minutes.value_or(false)) {
    // reminded_at can stay as it is, because due_reminders skips tasks without an offset.
    sets.push_back("remind_before_minutes = NULL");
  } else if (input.remind_before_minutes) {
    set("remind_before_minutes", std::int64_t{*input.remind_before_minutes});
    sets.push_back("reminded_at = NULL");
  }
  // Tested before updated_at is added; otherwise an empty input would still touch the row.
  if (sets.empty()) return false;
  sets.push_back("updated_at = datetime('now','localtime')");
  // The id's mark is the last in the statement, so its value goes last.
  values.emplace_back(id);
  auto stmt = db(conn.prepare(fmt::format("UPDATE tasks SET {} WHERE id = ?", fmt::join(sets, ", "))));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(db(bind_values(*stmt, values)));
  auto changed = db(stmt->execute());
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// The stored status decides the direction: 0 becomes 1 and stamps completed_at, anything else
// becomes 0 and clears it.
Result<std::int32_t> toggle_task_status(sqlite::Connection& conn, std::int64_t id) {
  auto status = db(conn.query_row(
      "SELECT status FROM tasks WHERE id = ?1", [](const sqlite::Row& r) { return r.get<std::int32_t>(0); }, id));
  if (!status) return std::unexpected(status.error());
  if (*status == 0) {
    LW_TRY_VOID(
        db(conn.execute("UPDATE tasks SET status = 1, completed_at = datetime('now','localtime'), "
                        "updated_at = datetime('now','localtime') WHERE id = ?1",
                        id)));
    return 1;
  }
  LW_TRY_VOID(db(conn.execute(
      "UPDATE tasks SET status = 0, completed_at = NULL, updated_at = datetime('now','localtime') WHERE id = ?1", id)));
  return 0;
}

Result<bool> delete_task(sqlite::Connection& conn, std::int64_t id) {
  auto deleted = db(conn.execute("DELETE FROM tasks WHERE id = ?1", id));
  if (!deleted) return std::unexpected(deleted.error());
  // An unknown id is false, not an error.
  return *deleted > 0;
}

Result<bool> remove_task_link(sqlite::Connection& conn, std::int64_t link_id) {
  auto deleted = db(conn.execute("DELETE FROM task_links WHERE id = ?1", link_id));
  if (!deleted) return std::unexpected(deleted.error());
  return *deleted > 0;
}

// Runs one count per table entry and stores it through the entry's member pointer, so a new
// counter needs a field, an entry here and a key in serialize_task_stats.
Result<TaskStats> task_stats(sqlite::Connection& conn) {
  struct Counter {
    std::int64_t TaskStats::*field;
    std::string_view sql;
  };
  // A date alone counts as overdue only after its day ends. At 18:00 on 2024-05-10, a due date of
  // "2024-05-10" is due today but not overdue, while "2024-05-10 09:00:00" is both. A date SQLite
  // cannot read compares as NULL and is in neither count.
  static constexpr Counter kCounters[] = {
      {&TaskStats::total_todo, "SELECT COUNT(*) FROM tasks WHERE status = 0"},
      {&TaskStats::total_done, "SELECT COUNT(*) FROM tasks WHERE status = 1"},
      {&TaskStats::urgent_todo, "SELECT COUNT(*) FROM tasks WHERE status = 0 AND priority = 0"},
      {&TaskStats::overdue,
       "SELECT COUNT(*) FROM tasks WHERE status = 0 AND due_date IS NOT NULL AND datetime(CASE WHEN "
       "LENGTH(due_date) <= 10 THEN due_date || ' 23:59:59' ELSE due_date END) < datetime('now','localtime')"},
      {&TaskStats::due_today,
       "SELECT COUNT(*) FROM tasks WHERE status = 0 AND due_date IS NOT NULL AND DATE(due_date) = "
       "DATE('now','localtime')"},
  };
  TaskStats stats;
  for (const auto& c : kCounters) {
    auto n = count(conn, c.sql);
    if (!n) return std::unexpected(n.error());
    stats.*c.field = *n;
  }
  return stats;
}

Result<bool> snooze_task(sqlite::Connection& conn, std::int64_t id, std::int32_t minutes) {
  // The due moment moves by the minutes. For a task with a reminder that would still leave the
  // reminder moment (due less the offset) sooner than the minutes from now, as for an overdue
  // task, the due moment becomes now plus the minutes plus the offset instead. MAX keeps NULL for
  // a due date that SQLite cannot read.
  static const std::string kMoved =
      "datetime(CASE WHEN LENGTH(IFNULL(due_date,'')) <= 10 THEN IFNULL(due_date, DATE('now','localtime')) || "
      "' 23:59:59' ELSE due_date END, '+' || ?1 || ' minutes')";
  // With now 10:00, due 09:00, offset 15 and 10 minutes, the moved time is 09:10 and the other
  // 10:25; MAX takes 10:25, so the reminder falls at 10:10. MAX compares text, which works because
  // both sides come from datetime(). Without an offset, "2024-05-10" moved by 30 minutes becomes
  // "2024-05-11 00:29:59".
  static const std::string kSql =
      "UPDATE tasks SET due_date = CASE WHEN remind_before_minutes IS NULL THEN " + kMoved + " ELSE MAX(" + kMoved +
      ", datetime('now','localtime', '+' || (?1 + MAX(remind_before_minutes, 0)) || ' minutes')) END, "
      "reminded_at = NULL, updated_at = datetime('now','localtime') WHERE id = ?2";
  auto changed = db(conn.execute(kSql, minutes, id));
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// For a due date "2024-05-10", all_day_time "09:00:00" and offset 30, the reminder moment is
// "2024-05-10 08:30:00". It is compared with now as text, so now must have exactly that form.
Result<std::vector<Task>> due_reminders(sqlite::Connection& conn, std::string_view all_day_time, std::string_view now) {
  return db(conn.query_list(kTaskSelect +
                                " WHERE status = 0 AND reminded_at IS NULL AND due_date IS NOT NULL AND "
                                "remind_before_minutes IS NOT NULL AND datetime(CASE WHEN LENGTH(due_date) <= 10 "
                                "THEN due_date || ' ' || ?1 ELSE due_date END, '-' || remind_before_minutes || "
                                "' minutes') <= ?2",
                            read_task_row, all_day_time, now));
}

Result<void> mark_task_reminded(sqlite::Connection& conn, std::int64_t id, std::string_view now) {
  // updated_at is left alone, so a reminder does not move the task in the list. An id without a
  // row is not an error.
  return drop_value(db(conn.execute("UPDATE tasks SET reminded_at = ?2 WHERE id = ?1", id, now)));
}

}  // namespace lorewell::database
