// One reminder check with 10,000 open tasks (the generated tasks, all reopened on a scratch copy):
// the steady state, where no reminder is due and the check is the due query alone, and the first
// check after a long absence, where every armed task is due and is marked, notified and sent.
#include <benchmark/benchmark.h>

#include "services/task_reminder.hpp"
#include "support/bench_app.hpp"
#include "support/generated_library.hpp"

namespace lorewell::bench {
namespace {

namespace task_reminder = services::task_reminder;

LibrarySpec open_tasks_spec() {
  LibrarySpec spec = library_10k();
  spec.tasks = 10'000;
  return spec;
}

timeutil::Clock::time_point local(const char* text) {
  std::tm tm{};
  strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
  tm.tm_isdst = -1;
  return timeutil::Clock::from_time_t(std::mktime(&tm));
}

void BM_ReminderCheck(benchmark::State& state) {
  bool all_due = state.range(0) == 1;
  ScratchLibrary scratch(open_tasks_spec());
  BenchApp app(scratch.path());
  auto reset = [&] {
    auto conn = app.state().db.lock();
    (void)(*conn)->execute_batch("UPDATE tasks SET status = 0, completed_at = NULL, reminded_at = NULL");
  };
  reset();
  // Before every generated due moment, or long after all of them.
  auto now = local(all_due ? "2030-01-01 00:00:00" : "2000-01-01 00:00:00");
  task_reminder::TaskReminder reminder(app.handle(),
                                       task_reminder::Options{std::chrono::hours(1), [now] { return now; }});
  Latency latency;
  std::size_t reminded = 0;
  for (auto _ : state) {
    if (all_due) {
      state.PauseTiming();
      reset();
      state.ResumeTiming();
    }
    latency.time([&] { reminded = *reminder.check_once(); });
  }
  state.counters["reminded"] = static_cast<double>(reminded);
  latency.report(state);
}
BENCHMARK(BM_ReminderCheck)->ArgName("all_due")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lorewell::bench
