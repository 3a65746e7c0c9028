/*
 * Checks when a task's reminder falls due, that it is delivered once, and how the checking thread
 * is paced and stopped. Most tests give TaskReminder a clock frozen at a chosen moment, run a
 * single check in their own thread, and then look at the marked row, the notifications, the events
 * and the log. The mark in the database decides what follows: if it cannot be written nothing is
 * delivered, and once written it stays even when delivery fails. The last test runs the real
 * thread and polls for its effects.
 */
#include "services/task_reminder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/sqlite_clock.hpp"
#include "support/command_driver.hpp"
#include "util/log.hpp"

namespace lorewell::services::task_reminder {
namespace {

using namespace std::chrono_literals;

timeutil::Clock::time_point local(const std::string& text) { return testing::PinnedSqliteClock::local(text); }

class Reminder : public testing::CommandDriver {
 protected:
  TaskReminder reminder_at(const std::string& now, std::chrono::milliseconds period = 1h) {
    return TaskReminder(app, Options{period, [t = local(now)] { return t; }});
  }
  std::size_t check_at(const std::string& now) {
    // The lambda holds its own copy of the converted time, so each reading gives the same moment.
    // The thread is not started, so the period has no effect. A new object for each check also
    // shows that past reminders are remembered in the database and not in the object.
    TaskReminder r(app, Options{1h, [t = local(now)] { return t; }});
    auto n = r.check_once();
    // The streamed error text is evaluated only when the expectation fails, so error() is not
    // called on a successful result.
    EXPECT_TRUE(n) << n.error().text();
    return n ? *n : 0;
  }
  void set_all_day(const std::optional<std::string>& value) {
    // Deleting first lets the helper replace a value as well as remove it; with nullopt no row is
    // left, and the default time applies.
    exec("DELETE FROM app_config WHERE key = 'all_day_reminder_time'");
    if (value) exec(fmt::format("INSERT INTO app_config (key, value) VALUES ('all_day_reminder_time', '{}')", *value));
  }
  std::optional<std::string> reminded_at(int id) {
    auto conn = state->db.lock();
    // Read as an optional, because the column is NULL until the task has been reminded.
    return *(*conn)->query_row(fmt::format("SELECT reminded_at FROM tasks WHERE id = {}", id),
                               [](const sqlite::Row& r) { return r.get<std::optional<std::string>>(0); });
  }
};

// Seconds are added to "08:30" but not to "8:30", which lacks the leading zero and comes back
// unchanged. With that setting an all-day task does not fire at all, as a case of the next test
// shows.
TEST(AllDayTime, CompletesHoursAndMinutesOnly) {
  EXPECT_EQ(all_day_time(std::nullopt), "09:00:00");
  EXPECT_EQ(all_day_time("08:30"), "08:30:00");
  EXPECT_EQ(all_day_time("08:30:00"), "08:30:00");
  EXPECT_EQ(all_day_time("8:30"), "8:30");
}

// The moment is the due date less the offset in minutes; a date without a time first takes the
// all-day time. So 2025-03-02 with an offset of 1440 and the default 09:00:00 fires on 2025-03-01
// at 09:00:00. The bound is inclusive: one second earlier nothing fires.
TEST_F(Reminder, DueMomentRules) {
  struct {
    std::optional<std::string> all_day;
    const char* due;
    int offset;
    const char* before;  // nothing fires yet
    const char* at;      // fires; null: never
  } cases[] = {
      {std::nullopt, "2025-03-01", 0, "2025-03-01 08:59:59", "2025-03-01 09:00:00"},
      {"08:30", "2025-03-01", 0, "2025-03-01 08:29:59", "2025-03-01 08:30:00"},
      {"08:30", "2025-03-01", 30, "2025-03-01 07:59:59", "2025-03-01 08:00:00"},
      {"08:30:00", "2025-03-01", 0, "2025-03-01 08:29:59", "2025-03-01 08:30:00"},
      {"8:30", "2025-03-01", 0, "2025-03-09 00:00:00", nullptr},
      {"08:30", "2025-03-01 14:30:00", 15, "2025-03-01 14:14:59", "2025-03-01 14:15:00"},
      {std::nullopt, "2025-03-02", 1440, "2025-03-01 08:59:59", "2025-03-01 09:00:00"},
      {std::nullopt, "not a date", 0, "2030-01-01 00:00:00", nullptr},
  };
  for (const auto& c : cases) {
    set_all_day(c.all_day);
    // The task is created anew, because a mark left by the previous case would keep it silent.
    exec(
        fmt::format("DELETE FROM tasks; INSERT INTO tasks (id, title, due_date, remind_before_minutes) "
                    "VALUES (1, 't', '{}', {})",
                    c.due, c.offset));
    // The earlier moment has to be checked first, since a check that fires marks the task and
    // later checks pass it over.
    EXPECT_EQ(check_at(c.before), 0u) << c.due << " " << c.before;
    if (c.at) {
      EXPECT_EQ(check_at(c.at), 1u) << c.due << " " << c.at;
      EXPECT_EQ(reminded_at(1), c.at);
    }
  }
}

TEST_F(Reminder, OnlyArmedOpenTasksAreSelected) {
  // Each row breaks just one condition, so a condition lost from the selection shows as a count
  // above 0. An offset of 0 arms a task, whereas NULL does not.
  exec(R"(INSERT INTO tasks (id, title, status, due_date, remind_before_minutes, reminded_at) VALUES
      (1, 'no offset', 0, '2025-03-01 08:00:00', NULL, NULL),
      (2, 'done', 1, '2025-03-01 08:00:00', 0, NULL),
      (3, 'reminded', 0, '2025-03-01 08:00:00', 0, '2025-03-01 08:00:00'),
      (4, 'no date', 0, NULL, 0, NULL);)");
  EXPECT_EQ(check_at("2025-03-02 00:00:00"), 0u);
  EXPECT_TRUE(notifier->shown().empty());
}

TEST_F(Reminder, EachDueTaskIsMarkedNotifiedAndSentOnce) {
  exec(R"(INSERT INTO tasks (id, title, description, due_date, remind_before_minutes) VALUES
      (1, 'Call Bob', NULL, '2025-03-01 14:30:00', 15),
      (2, 'Pay rent', 'Transfer 500', '2025-03-01', 0);
    INSERT INTO task_links (task_id, kind, target) VALUES (1, 'url', 'https://x');)");
  log::ScopedCapture logs;
  EXPECT_EQ(check_at("2025-03-01 15:00:00"), 2u);
  EXPECT_EQ(logs->messages(kLogTarget), (std::vector<std::string>{"[reminder] 命中 2 条待提醒任务"}));
  auto shown = notifier->shown();
  // Sorted so that the test does not depend on the order in which the two tasks are delivered.
  std::sort(shown.begin(), shown.end());
  // The description serves as the body where there is one; otherwise the body gives the due date.
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"待办提醒：Call Bob", "截止 2025-03-01 14:30:00"},
                                                                     {"待办提醒：Pay rent", "Transfer 500"}}));
  auto payloads = events->payloads("task:reminder");
  ASSERT_EQ(payloads.size(), 2u);
  for (const auto& p : payloads) {
    // The payload shows the task as it was before the mark, so reminded_at is null although the
    // row already has a time. The links stay an empty array even for task 1, which has a link
    // stored.
    EXPECT_TRUE(p["reminded_at"].is_null());
    EXPECT_EQ(p["links"], Json::array());
  }
  // The mark is the time of the check, not the moment of 14:15 at which the reminder fell due.
  EXPECT_EQ(reminded_at(1), "2025-03-01 15:00:00");
  // Marked tasks stay silent until re-armed.
  EXPECT_EQ(check_at("2025-03-01 15:01:00"), 0u);
  // A new offset re-arms the task. Ten minutes before 14:30 is 14:20, already past at 15:02, so it
  // fires again, while task 2 keeps its mark and is not counted.
  ASSERT_EQ(ok("update_task", R"({"id": 1, "input": {"remind_before_minutes": 10}})"), true);
  EXPECT_EQ(check_at("2025-03-01 15:02:00"), 1u);
}

// The two deliveries are tried independently: a failed notification does not keep the event from
// being tried, and the check still counts the task.
TEST_F(Reminder, FailedDeliveriesAreLoggedAndTheTaskStaysReminded) {
  exec("INSERT INTO tasks (id, title, due_date, remind_before_minutes) VALUES (1, 't', '2025-03-01 08:00:00', 0)");
  notifier->failure = "no notification service";
  events->failure = "payload not writable";
  log::ScopedCapture logs;
  EXPECT_EQ(check_at("2025-03-01 08:00:00"), 1u);
  EXPECT_EQ(logs->messages(kLogTarget),
            (std::vector<std::string>{"[reminder] 命中 1 条待提醒任务",
                                      "[reminder] 系统通知发送失败: no notification service",
                                      "[reminder] emit 事件失败: payload not writable"}));
  EXPECT_EQ(reminded_at(1), "2025-03-01 08:00:00");
  EXPECT_EQ(check_at("2025-03-01 08:01:00"), 0u);
}

// The snooze command does not see the clock given to TaskReminder, so SQLite's clock is pinned as
// well. Both must be set to the same moment for the snoozed minutes to count from it.
class PinnedReminder : public Reminder {
 protected:
  testing::PinnedSqliteClock clock;
};

TEST_F(PinnedReminder, SnoozedOverdueTaskWaitsTheChosenMinutes) {
  exec("INSERT INTO tasks (id, title, due_date, remind_before_minutes) VALUES (1, 't', '2020-01-01 09:00:00', 0)");
  testing::PinnedSqliteClock::set_local("2026-03-10 12:00:00");
  ASSERT_EQ(check_at("2026-03-10 12:00:00"), 1u);
  // The minutes count from the present, not from the due date in 2020: 12:00:00 plus 5 minutes is
  // 12:05:00, so 12:04:59 is still silent.
  ASSERT_EQ(ok("snooze_task_reminder", R"({"id": 1, "minutes": 5})"), true);
  EXPECT_EQ(check_at("2026-03-10 12:01:00"), 0u);
  EXPECT_EQ(check_at("2026-03-10 12:04:59"), 0u);
  EXPECT_EQ(check_at("2026-03-10 12:05:00"), 1u);
}

// Delivering without a mark would repeat the reminder at each check, as the task would stay due.
TEST_F(Reminder, FailedMarkSkipsTheTaskAndKeepsItDue) {
  exec(
      "INSERT INTO tasks (id, title, due_date, remind_before_minutes) VALUES (1, 't', '2025-03-01 08:00:00', 0);"
      "CREATE TRIGGER refuse BEFORE UPDATE OF reminded_at ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  log::ScopedCapture logs;
  // The check itself succeeds with a count of 0: a mark that cannot be written skips its task and
  // is not an error of the whole check.
  EXPECT_EQ(check_at("2025-03-01 08:00:00"), 0u);
  EXPECT_TRUE(notifier->shown().empty());
  EXPECT_TRUE(events->events().empty());
  EXPECT_EQ(logs->messages(kLogTarget).back(), "[reminder] 标记任务 1 已提醒失败: 数据库错误: refused");
  exec("DROP TRIGGER refuse");
  EXPECT_EQ(check_at("2025-03-01 08:01:00"), 1u);
}

TEST_F(Reminder, ThreadChecksOncePerPeriodAndSurvivesErrors) {
  exec("INSERT INTO tasks (id, title, due_date, remind_before_minutes) VALUES (1, 't', '2025-03-01 08:00:00', 0)");
  log::ScopedCapture logs;
  auto logged = [&](std::string_view line) {
    auto m = logs->messages(kLogTarget);
    return std::count(m.begin(), m.end(), line);
  };
  auto wait_for = [](auto done) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return done();
  };
  // A day past the due date, so whichever check runs first finds the task due.
  const auto due_now = local("2025-03-02 00:00:00");
  {
    // stop ends the wait: the thread is running and waiting out an hour, yet stop returns, and
    // no check ever read the clock.
    std::atomic<int> reads{0};
    TaskReminder r(app, Options{1h, [&] {
                                  ++reads;
                                  return due_now;
                                }});
    r.start();
    ASSERT_TRUE(wait_for([&] { return logged("[reminder] 调度器已启动") == 1; }));
    r.stop();
    EXPECT_EQ(reads.load(), 0);
    EXPECT_TRUE(notifier->shown().empty());
  }
  EXPECT_EQ(logs->messages(kLogTarget).front(), "[reminder] 调度器已启动");

  // The first check comes a period after the start, not at once: the clock is first read no
  // sooner than that.
  constexpr auto period = 100ms;
  // Declared before the reminder whose clock refers to them, so they outlive it. The mutex is
  // needed because that clock is read on the reminder's thread.
  std::mutex first_mutex;
  std::optional<std::chrono::steady_clock::time_point> first_read;
  TaskReminder r(app, Options{period, [&] {
                                std::lock_guard lock(first_mutex);
                                if (!first_read) first_read = std::chrono::steady_clock::now();
                                return due_now;
                              }});
  // Taken before start, so the measured gap cannot come out shorter than the real wait.
  const auto started = std::chrono::steady_clock::now();
  r.start();
  ASSERT_TRUE(wait_for([&] { return !notifier->shown().empty(); }));
  // The first check marks the task, so the count stays at one however many ticks have passed.
  EXPECT_EQ(notifier->shown().size(), 1u);
  {
    std::lock_guard lock(first_mutex);
    ASSERT_TRUE(first_read);
    EXPECT_GE(*first_read - started, period);
  }

  // A poisoned lock fails every tick; the thread logs and goes on.
  { (*state->db.lock()).poison(); }
  // Two failures are needed: the second shows that the thread outlived the first.
  EXPECT_TRUE(wait_for([&] { return logged("[reminder] tick 失败: poisoned lock: another task failed inside") >= 2; }));
  r.stop();
}

}  // namespace
}  // namespace lorewell::services::task_reminder
