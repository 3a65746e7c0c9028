/*
 * Wakes at fixed moments on a thread of its own, asks the database which tasks are due, and turns
 * the answer into desktop notifications and events. run() keeps the time and calls check_once(),
 * which does the work and can also be called directly. A task is marked in the database before it
 * is announced, so the mark decides whether it comes up again.
 */
#include "services/task_reminder.hpp"

#include <condition_variable>
#include <mutex>

#include "database/config.hpp"
#include "database/tasks.hpp"
#include "database/with_connection.hpp"
#include "state.hpp"
#include "util/log.hpp"

namespace lorewell::services::task_reminder {

std::string all_day_time(const std::optional<std::string>& stored) {
  if (!stored) return "09:00:00";
  // Judged by length alone: "08:30" becomes "08:30:00", while "9:00" with four characters is
  // returned unchanged.
  if (stored->size() == 5) return *stored + ":00";
  return *stored;
}

TaskReminder::TaskReminder(AppHandle app, Options options) : app_(std::move(app)), options_(std::move(options)) {}

TaskReminder::~TaskReminder() { stop(); }

void TaskReminder::start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void TaskReminder::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void TaskReminder::run(std::stop_token stop) {
  log::info(kLogTarget, "[reminder] 调度器已启动");
  std::mutex mutex;
  std::condition_variable_any wake;
  // A fixed grid from the start: the immediate first tick runs no check, and a late wake-up
  // makes the missed ticks fire back to back.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += options_.period;
    {
      std::unique_lock lock(mutex);
      // The predicate is constantly false, so the wait ends at the deadline or on a stop request.
      // The mutex guards no data; the condition variable needs a lock. If the thread is held up
      // until second 200 of a 60 second grid, the ticks for 60, 120 and 180 run at once and the
      // next wait ends at 240.
      wake.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    if (auto r = check_once(); !r) log::warn(kLogTarget, "[reminder] tick 失败: {}", r.error().text());
  }
}

Result<std::size_t> TaskReminder::check_once() {
  const auto& state = app_.state();
  if (!state) return std::unexpected(AppError::custom("state not managed"));
  auto& db = state->db;
  std::string all_day = all_day_time(database::config_value_ok(database::get_config_value(db, kAllDayTimeKey)));
  std::string now = timeutil::format_local(options_.now(), "%Y-%m-%d %H:%M:%S");
  auto due = database::with_connection(
      db, [&](sqlite::Connection& conn) { return database::due_reminders(conn, all_day, now); });
  if (!due) return std::unexpected(due.error());
  if (due->empty()) return 0;
  log::info(kLogTarget, "[reminder] 命中 {} 条待提醒任务", due->size());
  std::size_t reminded = 0;
  for (const Task& task : *due) {
    // The mark comes first. If it fails, the task is neither announced nor counted, since an
    // unmarked task announced here could be announced again at the next tick.
    auto marked = database::with_connection(
        db, [&](sqlite::Connection& conn) { return database::mark_task_reminded(conn, task.id, now); });
    if (!marked) {
      log::warn(kLogTarget, "[reminder] 标记任务 {} 已提醒失败: {}", task.id, marked.error().text());
      continue;
    }
    std::string body = task.description ? *task.description : "截止 " + task.due_date.value_or("");
    // The task stays marked either way: a failed notification is not retried.
    if (auto shown = app_.notify("待办提醒：" + task.title, body); !shown)
      log::warn(kLogTarget, "[reminder] 系统通知发送失败: {}", shown.error().text());
    if (auto sent = app_.emit(kEvent, Json(task)); !sent)
      log::warn(kLogTarget, "[reminder] emit 事件失败: {}", sent.error().text());
    ++reminded;
  }
  return reminded;
}

}  // namespace lorewell::services::task_reminder
