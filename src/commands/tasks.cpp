// Commands of tasks: list, read, create, update, toggle and delete tasks, add and remove their
// links, read the task counters and snooze a reminder.
#include "database/tasks.hpp"
#include "commands/dispatch.hpp"
#include "database/with_connection.hpp"

namespace lorewell::commands {

namespace {

using database::with_connection;

Reply list_tasks(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(query, inv.opt<TaskQuery>("query"));
  // Without a query the listing runs on a default-constructed TaskQuery, so leaving the argument
  // out is not an error.
  return respond(with_connection(
      st.db, [&](sqlite::Connection& conn) { return database::list_tasks(conn, query.value_or(TaskQuery{})); }));
}

Reply get_task(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  // The result has two layers: the outer one says whether the lookup worked, the inner one whether
  // the task exists. They must be tested in that order, since the inner one can be read only when
  // the outer one holds a value.
  auto task = with_connection(st.db, [&](sqlite::Connection& conn) { return database::find_task(conn, id); });
  if (!task) return Reply::reject(task.error().text());
  if (!*task) return Reply::reject(fmt::format("任务 {} 不存在", id));
  return respond_json(Json(**task));
}

// The checks of a title and a priority that come before the lock.
Result<void> validate(const std::optional<std::string>& title, std::optional<std::int32_t> priority) {
  // An absent value passes unchecked. The title is tested before the priority, so when both are
  // bad the caller hears about the title.
  if (title) LW_TRY_VOID(database::validate_task_title(*title));
  if (priority) LW_TRY_VOID(database::validate_task_priority(*priority));
  return {};
}

Reply create_task(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(input, inv.arg<CreateTaskInput>("input"));
  // Bad input is answered here, before with_connection is called, so it does not occupy the
  // connection.
  if (auto ok = validate(input.title, input.priority); !ok) return respond(ok);
  return respond(with_connection(st.db, [&](sqlite::Connection& conn) { return database::create_task(conn, input); }));
}

Reply update_task(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(input, inv.arg<UpdateTaskInput>("input"));
  // Shares the checks of create_task, so an update cannot bring in a title or priority that
  // creation would refuse.
  if (auto ok = validate(input.title, input.priority); !ok) return respond(ok);
  return respond(
      with_connection(st.db, [&](sqlite::Connection& conn) { return database::update_task(conn, id, input); }));
}

Reply toggle_task_status(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  return respond(
      with_connection(st.db, [&](sqlite::Connection& conn) { return database::toggle_task_status(conn, id); }));
}

Reply delete_task(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  return respond(with_connection(st.db, [&](sqlite::Connection& conn) { return database::delete_task(conn, id); }));
}

Reply add_task_link(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(task_id, inv.arg<std::int64_t>("taskId"));
  LW_ARG(input, inv.arg<TaskLinkInput>("input"));
  // The return type is spelled out because the body has two kinds of return, an error from the
  // macro and a plain row id, from which no single type could be deduced.
  return respond(with_connection(st.db, [&](sqlite::Connection& conn) -> Result<std::int64_t> {
    LW_TRY_VOID(database::insert_task_link(conn, task_id, input));
    // SQLite keeps this value per connection and overwrites it with the next insert. It must
    // therefore be read inside the same lambda, straight after the link is inserted.
    return conn.last_insert_rowid();
  }));
}

Reply remove_task_link(Invocation& inv) {
  // The link is addressed by its own id; the task's id is not asked for.
  LW_STATE(st, inv);
  LW_ARG(link_id, inv.arg<std::int64_t>("linkId"));
  return respond(
      with_connection(st.db, [&](sqlite::Connection& conn) { return database::remove_task_link(conn, link_id); }));
}

Reply get_task_stats(Invocation& inv) {
  LW_STATE(st, inv);
  return respond(with_connection(st.db, database::task_stats));
}

Reply snooze_task_reminder(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(minutes, inv.arg<std::int32_t>("minutes"));
  // Zero and negative values are refused, so 1 is the smallest snooze: 0 and -5 end here and 1
  // goes on. The error is wrapped in a Result<void> because a bare unexpected does not say which
  // Result it belongs to.
  if (minutes < 1) return respond(Result<void>(std::unexpected(AppError::invalid_input("snooze 分钟数必须大于 0"))));
  auto moved =
      with_connection(st.db, [&](sqlite::Connection& conn) { return database::snooze_task(conn, id, minutes); });
  // Tests the database failure first; the flag inside may be read only after that.
  if (!moved) return Reply::reject(moved.error().text());
  // A reminder whose task has gone meanwhile must not read as snoozed.
  if (!*moved) return Reply::reject(fmt::format("任务 {} 不存在", id));
  // The answer is the constant true, because a false from snooze_task has already become a
  // rejection above.
  return respond_json(Json(true));
}

// The strings are the names callers use, so renaming a function here is harmless but changing a
// string breaks its callers.
constexpr CommandEntry kCommands[] = {
    {"list_tasks", list_tasks},
    {"get_task", get_task},
    {"create_task", create_task},
    {"update_task", update_task},
    {"toggle_task_status", toggle_task_status},
    {"delete_task", delete_task},
    {"add_task_link", add_task_link},
    {"remove_task_link", remove_task_link},
    {"get_task_stats", get_task_stats},
    {"snooze_task_reminder", snooze_task_reminder},
};

}  // namespace

// Exposes the table without copying it; the array has static storage.
std::span<const CommandEntry> task_commands() { return kCommands; }

}  // namespace lorewell::commands
