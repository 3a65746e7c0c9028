// The task reminder: a background thread that, once per period (60 s), finds the open tasks whose
// reminder moment has come and that have not been reminded, marks each as reminded, shows a
// desktop notification and emits "task:reminder" with the task. The clock and the period are
// options, so tests run in milliseconds. start() and stop() are called from one thread (start-up
// and shutdown); check_once() may run beside the thread, since every database step takes the
// connection's lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app.hpp"
#include "error.hpp"
#include "util/time.hpp"

namespace lorewell::services::task_reminder {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::task_reminder";
inline constexpr std::string_view kAllDayTimeKey = "all_day_reminder_time";
inline constexpr std::string_view kEvent = "task:reminder";

struct Options {
  std::chrono::milliseconds period = std::chrono::seconds(60);
  // The current time; the due moments are compared with it in local time.
  timeutil::NowFn now = timeutil::system_now();
};

// The time of day at which a task with a date alone falls due: "09:00:00" when not set, HH:MM
// completed with ":00", anything else as stored.
std::string all_day_time(const std::optional<std::string>& stored);

class TaskReminder {
 public:
  explicit TaskReminder(AppHandle app, Options options = {});
  ~TaskReminder();
  TaskReminder(const TaskReminder&) = delete;
  TaskReminder& operator=(const TaskReminder&) = delete;

  // Starts the thread (once; later calls do nothing). The first check comes one period later;
  // ticks missed while the process was held up are made up at once, one after the other.
  void start();
  // Stops the thread and waits for it; a check that is running finishes first.
  void stop();

  // One check; the number of tasks reminded. Fails only when the due tasks cannot be read.
  Result<std::size_t> check_once();

 private:
  void run(std::stop_token stop);

  AppHandle app_;
  Options options_;
  std::jthread thread_;
};

}  // namespace lorewell::services::task_reminder
