/*
 * Checks how pushes to a WebDAV server are enabled, timed, run, held back and stopped. The rule
 * tests call the parsing and waiting functions directly; the others store settings in the
 * fixture's database and judge the outcome by the emitted events, the sync history rows and the
 * captured log. Loop tests mostly shrink the length of a minute through Options, so that intervals
 * pass in milliseconds, and poll for an effect. A setting changed while the loop runs is followed
 * by a reload signal, which makes the loop start a fresh pass.
 */
#include "services/sync_scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "database/config.hpp"
#include "database/sync_history.hpp"
#include "services/crypto.hpp"
#include "services/webdav.hpp"
#include "support/command_driver.hpp"
#include "support/http_stub.hpp"
#include "support/webdav_server.hpp"
#include "tray/tray.hpp"
#include "util/log.hpp"

namespace lorewell::services::sync_scheduler {
namespace {

using namespace std::chrono_literals;
using testing::HttpStub;

TEST(SchedulerRules, EnabledOnlyByTheExactText) {
  EXPECT_TRUE(auto_enabled(std::string("true")));
  // There is no trimming or case folding, so "True" and "true " leave automatic pushes off, just
  // as a missing or empty value does.
  for (std::optional<std::string> v :
       {std::optional<std::string>(), std::optional<std::string>("True"), std::optional<std::string>("1"),
        std::optional<std::string>("true "), std::optional<std::string>("")})
    EXPECT_FALSE(auto_enabled(v)) << v.value_or("<none>");
}

// Reading and waiting are separate steps: 0 and 3 are read as they stand and raised to five
// minutes only when the wait is worked out. Text that is not an unsigned whole number gives the
// default of 30; a leading plus is accepted, while blanks, a minus and a fraction are not. The
// largest 64-bit value is still read, and one more overflows and gives 30.
TEST(SchedulerRules, IntervalAsReadAndAsWaited) {
  struct {
    std::optional<std::string> value;
    std::uint64_t minutes;
  } cases[] = {
      {std::nullopt, 30},
      {"0", 0},
      {"3", 3},
      {"5", 5},
      {"+7", 7},
      {"45", 45},
      {"abc", 30},
      {"-5", 30},
      {" 5", 30},
      {"5 ", 30},
      {"", 30},
      {"+", 30},
      {"1.5", 30},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 30},
  };
  for (const auto& c : cases) EXPECT_EQ(interval_minutes(c.value), c.minutes) << c.value.value_or("<none>");
  // The second argument is the length of one minute. Fewer than five are raised to five, so 0 and
  // 3 both wait 5min, while 45 passes through unchanged.
  EXPECT_EQ(interval_wait(0, 1min), 5min);
  EXPECT_EQ(interval_wait(3, 1min), 5min);
  EXPECT_EQ(interval_wait(45, 1min), 45min);
  // Intervals too long to count do not wrap into short ones.
  for (std::uint64_t huge : {18446744073709551615ull, 1ull << 62, 1ull << 40}) {
    // Counted in nanoseconds, even 2^40 minutes come to about 6.6e22, beyond the 9.2e18 that a
    // signed 64-bit count can hold, so a plain multiplication would overflow in each of these
    // cases.
    auto wait = interval_wait(huge, 1min);
    EXPECT_GT(wait, std::chrono::hours(24 * 365)) << huge;
    // The loop needs a deadline, not just a duration, so the wait must also leave room for the
    // clock's present reading to be added to it.
    EXPECT_LT((std::chrono::steady_clock::now() + wait).time_since_epoch().count(), INT64_MAX / 2);
  }
}

class Scheduler : public testing::CommandDriver {
 protected:
  // A failed ASSERT returns from this helper only: the test is marked as failed, but its caller
  // carries on.
  void configure(const std::string& url, const std::string& username) {
    ASSERT_TRUE(database::set_config_value(state->db, kUrlKey, url));
    ASSERT_TRUE(database::set_config_value(state->db, kUsernameKey, username));
  }
  // A real server, configured with a stored password; `interval` set enables automatic pushes.
  std::unique_ptr<testing::WebDavServer> serve(std::optional<std::string> interval = std::nullopt) {
    // The checks here are EXPECT, since a fatal assertion needs a function returning void. The
    // caller owns the server and has to keep the pointer for as long as pushes are to reach it.
    auto server = std::make_unique<testing::WebDavServer>();
    configure(server->folder("dav"), "alice");
    EXPECT_TRUE(crypto::save_webdav_password(state->db, "alice", "pw"));
    if (interval) {
      EXPECT_TRUE(database::set_config_value(state->db, kEnabledKey, "true"));
      EXPECT_TRUE(database::set_config_value(state->db, kIntervalKey, *interval));
    }
    return server;
  }
  // Queries the database again on each call, so a polled condition sees the rows that the loop's
  // thread has added since.
  std::vector<SyncHistoryItem> history() { return *database::list_sync_history(state->db, -1); }
  template <class F>
  bool eventually(F done, std::chrono::milliseconds limit = 60s) {
    // Polls every 20 ms. The condition is tested once more after the deadline, so a thread that
    // overslept does not fail on a result that has arrived meanwhile.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
};

// Each case ends before a push begins: one event with success false, one log line and no history
// row. The trigger picks the event name. The first case lacks both the URL and a password yet
// reports the URL, so the address settings are checked before the password.
TEST_F(Scheduler, RunsThatCannotStartSayWhy) {
  crypto::Key other;
  other.fill(3);
  // The envelope is well formed but sealed with a key other than the application's, so it leads to
  // the decryption error and not to the message for a missing password.
  const std::string foreign = *crypto::seal_envelope(other, crypto::Nonce{}, "pw");
  struct {
    const char* what;
    std::string url, username;
    std::optional<std::string> stored;
    const char* trigger;
    const char* event;
    std::string error_starts;
    std::string log_starts;
  } cases[] = {
      {"no URL", "", "alice", std::nullopt, "scheduler", "sync:auto-triggered", "WebDAV URL 或用户名未配置",
       "[sync-scheduler/scheduler] WebDAV URL 或用户名未配置, 跳过"},
      {"no user name", "http://127.0.0.1:1/dav", "", std::nullopt, "scheduler", "sync:auto-triggered",
       "WebDAV URL 或用户名未配置", "[sync-scheduler/scheduler] WebDAV URL 或用户名未配置, 跳过"},
      {"no password", "http://127.0.0.1:1/dav", "alice", std::nullopt, "tray", "sync:manual-push-result",
       "未保存 WebDAV 密码", "[sync-scheduler/tray] 未保存 WebDAV 密码, 跳过"},
      {"password of another computer", "http://127.0.0.1:1/dav", "alice", foreign, "scheduler", "sync:auto-triggered",
       "解密失败（可能密钥或数据损坏）: ", "[sync-scheduler/scheduler] 读取密码失败: 解密失败"},
  };
  for (const auto& c : cases) {
    configure(c.url, c.username);
    // The cases share one database, so a password left by an earlier one is removed. The events
    // are cleared and the log capture is renewed for the same reason: the counts below must be
    // exactly one.
    exec("DELETE FROM app_config WHERE key LIKE 'sync.webdav_pw_enc.%'");
    if (c.stored) exec("INSERT INTO app_config (key, value) VALUES ('sync.webdav_pw_enc.alice', '" + *c.stored + "')");
    events->clear();
    log::ScopedCapture logs;
    run_scheduled_push(app, c.trigger);
    auto payloads = events->payloads(c.event);
    ASSERT_EQ(payloads.size(), 1u) << c.what;
    EXPECT_EQ(payloads[0]["success"], false) << c.what;
    EXPECT_TRUE(payloads[0]["error"].get<std::string>().starts_with(c.error_starts)) << c.what << payloads[0].dump();
    auto lines = logs->messages(kLogTarget);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_TRUE(lines[0].starts_with(c.log_starts)) << c.what << ": " << lines[0];
    EXPECT_TRUE(history().empty()) << c.what;
  }
}

TEST_F(Scheduler, PushesThroughARealServerAndRecordsTheRun) {
  // Accepts alice with "pw" only, so that the second push, made with another stored password, is
  // refused by the server itself.
  testing::WebDavServer server({{"alice", "pw"}});
  configure(server.folder("dav"), "alice");
  exec("INSERT INTO notes (title, content) VALUES ('one', 'x'), ('two', 'y')");
  ASSERT_TRUE(crypto::save_webdav_password(state->db, "alice", "pw"));
  log::ScopedCapture logs;
  run_scheduled_push(app, "scheduler");
  auto payloads = events->payloads("sync:auto-triggered");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["success"], true) << payloads[0].dump();
  // The two notes inserted above must be counted alike in the event, in the stored row and in the
  // log line.
  EXPECT_EQ(payloads[0]["stats"]["notesCount"], 2);
  EXPECT_TRUE(std::filesystem::exists(server.docroot() / "dav" / webdav::own_snapshot_name()));
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].direction, "push");
  EXPECT_TRUE(rows[0].success);
  // The stats are compared as text from their beginning, so notesCount has to stay the first key
  // of the stored JSON.
  EXPECT_TRUE(rows[0].stats_json.starts_with("{\"notesCount\":2,")) << rows[0].stats_json;
  EXPECT_TRUE(
      logs->messages(kLogTarget).back().starts_with("[sync-scheduler/scheduler] 推送成功 (notes=2, assets_size="));

  // Refused by the server: the row and the event carry the same text.
  ASSERT_TRUE(crypto::save_webdav_password(state->db, "alice", "wrong"));
  run_scheduled_push(app, "tray");
  auto tray = events->payloads("sync:manual-push-result");
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0]["error"], "认证失败，请检查用户名/密码");
  rows = history();
  ASSERT_EQ(rows.size(), 2u);
  // Does not rely on the order of the rows: one of the two must have failed, and the loop below
  // checks the text of whichever did.
  EXPECT_FALSE(rows[0].success && rows[1].success);
  for (const auto& r : rows)
    if (!r.success) {
      EXPECT_EQ(r.error, std::optional<std::string>("认证失败，请检查用户名/密码"));
    }
}

TEST_F(Scheduler, LoopPushesEveryIntervalAndReloadsOnTheSignal) {
  // An interval of 0 is raised to the floor of five minutes, so at 20 ms a minute a push falls due
  // about every 100 ms.
  auto server = serve("0");
  log::ScopedCapture logs;
  SyncScheduler scheduler(app, Options{20ms});  // 5 minutes of 20 ms each
  scheduler.start();
  ASSERT_TRUE(eventually([&] { return history().size() >= 2; }));
  // A new interval takes effect at once: waiting or pushing, the loop hears the signal and
  // starts a fresh pass with it.
  ASSERT_TRUE(database::set_config_value(state->db, kIntervalKey, "1000000"));
  // The signal must follow the write, since the pass it starts reads the interval from the
  // database.
  state->sync_reload.notify();
  auto logged = [&](const std::string& line) {
    auto lines = logs->messages(kLogTarget);
    return std::count(lines.begin(), lines.end(), line);
  };
  ASSERT_TRUE(eventually([&] { return logged("[sync-scheduler] 收到重载信号") >= 1; }));
  // A pass announces the new interval before it waits, after any push under way has ended; from
  // then on nothing is pushed, which a second reload, answered by a pass of its own, shows
  // without a sleep.
  const std::string waiting = "[sync-scheduler] 已启用，间隔 1000000 分钟，下次触发倒计时中";
  ASSERT_TRUE(eventually([&] { return logged(waiting) >= 1; }));
  const auto pushes = history().size();
  const auto passes = logged(waiting);
  state->sync_reload.notify();
  ASSERT_TRUE(eventually([&] { return logged(waiting) > passes; }));
  EXPECT_EQ(history().size(), pushes);
  ASSERT_TRUE(database::set_config_value(state->db, kEnabledKey, "false"));
  state->sync_reload.notify();
  // Stop has to return whether or not the loop has already handled the reload just sent.
  scheduler.stop();
  auto lines = logs->messages(kLogTarget);
  EXPECT_EQ(lines.front(), "[sync-scheduler] 启动");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[sync-scheduler] 已启用，间隔 0 分钟，下次触发倒计时中"),
            lines.end());
}

// A push that falls due while the page asks whether a pull or import is to replace the library
// waits for the answer, however often the page renews its hold, and runs once the hold is
// released or has lapsed; a stop still ends the loop.
TEST_F(Scheduler, APushWaitsWhileAReplaceQuestionIsOpen) {
  auto server = serve("0");
  log::ScopedCapture logs;
  // The loop announces its wait each time it looks again, so a rise in this count proves that it
  // has answered the latest renewal.
  auto holds = [&] {
    auto lines = logs->messages(kLogTarget);
    return std::count(lines.begin(), lines.end(), "[sync-scheduler] 等待拉取或导入的确认，暂不推送");
  };
  auto hold = [&](bool on) {
    EXPECT_TRUE(ok("sync_hold_auto_push", on ? R"({"hold":true})" : R"({"hold":false})").is_null());
  };
  // Set before the scheduler starts, so that not even the first push, due after about 5 ms, can
  // slip past the hold.
  hold(true);
  SyncScheduler scheduler(app, Options{1ms});
  scheduler.start();
  ASSERT_TRUE(eventually([&] { return holds() >= 1; }));
  // Each renewal wakes the held loop, which looks again and keeps waiting.
  hold(true);
  ASSERT_TRUE(eventually([&] { return holds() >= 2; }));
  hold(true);
  ASSERT_TRUE(eventually([&] { return holds() >= 3; }));
  EXPECT_TRUE(history().empty());

  hold(false);
  // A row is written when the push starts; its outcome when it ends.
  ASSERT_TRUE(eventually([&] {
    auto rows = history();
    return !rows.empty() && rows.back().finished_at.has_value();
  }));
  EXPECT_TRUE(history().back().success);

  // A hold nobody releases lapses at its deadline. Once the loop is seen waiting, no push is
  // under way, so every later row came after the lapse.
  auto seen = holds();
  hold(true);
  ASSERT_TRUE(eventually([&] { return holds() > seen; }));
  const auto before = history().size();
  // Puts a near deadline on the hold directly in the state, so that the lapse comes soon without a
  // release.
  state->replace_question.hold_until(DeadlineHold::Clock::now() + 300ms);
  ASSERT_TRUE(eventually([&] { return history().size() > before; }));

  seen = holds();
  hold(true);
  ASSERT_TRUE(eventually([&] { return holds() > seen; }));
  // Stopping must not depend on the question being answered, and it leaves the hold itself in
  // place.
  scheduler.stop();
  EXPECT_TRUE(state->replace_question.held());
  hold(false);
  EXPECT_FALSE(state->replace_question.held());
  // The flag has no default: leaving it out is an error, not a release.
  EXPECT_NE(call("sync_hold_auto_push", "{}").error().find("missing required key hold"), std::string::npos);
}

TEST_F(Scheduler, AHungPushEndsByTimeOutAndLaterPushesGoOn) {
  auto saved = webdav::timeouts();
  // Short limits make the unanswered request fail within seconds, well inside the 60-second
  // polling limit.
  webdav::set_timeouts({500ms, 1s, 5s});
  std::atomic<int> puts{0};
  HttpStub stub([&](const HttpStub::Request& r) {
    // The old count is compared, so only the first PUT stays unanswered and later ones get 201.
    // Requests with other methods are not counted, because the left side is tested first.
    if (r.method == "PUT" && puts++ == 0) {
      HttpStub::Response silent;
      silent.kind = HttpStub::Response::Kind::NeverAnswer;
      return silent;
    }
    return HttpStub::status(201, "Created");
  });
  configure(stub.url() + "/dav", "alice");
  ASSERT_TRUE(crypto::save_webdav_password(state->db, "alice", "pw"));
  ASSERT_TRUE(database::set_config_value(state->db, kEnabledKey, "true"));
  SyncScheduler scheduler(app, Options{20ms});
  scheduler.start();
  bool later = eventually([&] {
    auto rows = history();
    return std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.success; });
  });
  scheduler.stop();
  // Restored after the loop has stopped and before the outcome is asserted, since a failed ASSERT
  // leaves the test and would carry the short limits into later ones.
  webdav::set_timeouts(saved);
  ASSERT_TRUE(later);
  auto rows = history();
  // A later success alone would not show that the first push timed out; the hung one must have
  // left a failed row of its own.
  auto failed = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return !r.success; });
  ASSERT_NE(failed, rows.end());
  EXPECT_TRUE(failed->error->starts_with("上传失败: ")) << *failed->error;
}

TEST_F(Scheduler, AnEnormousIntervalMeansNoPushesNotAStorm) {
  auto server = serve("18446744073709551615");
  log::ScopedCapture logs;
  SyncScheduler scheduler(app, Options{60s});
  scheduler.start();
  // Half a second gives a loop with a wrapped, short wait time to push repeatedly. The single
  // announcement counted below shows that it entered one pass and stayed in it.
  std::this_thread::sleep_for(500ms);
  auto t0 = std::chrono::steady_clock::now();
  scheduler.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // far below any wait of the loop
  EXPECT_TRUE(history().empty());
  auto lines = logs->messages(kLogTarget);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[sync-scheduler] 已启用，间隔 18446744073709551615 分钟，下次触发倒计时中"),
            1);
}

TEST_F(Scheduler, TheTraysSyncNowRunsOnePushAndReportsIt) {
  // Without an interval automatic pushes are not enabled, and no scheduler is created here, so the
  // single history row can come only from the menu.
  auto server = serve();
  tray::Tray menu(tray::TrayContext{app});
  menu.on_menu_event("sync-now");
  ASSERT_TRUE(eventually([&] { return !events->payloads("sync:manual-push-result").empty(); }));
  EXPECT_EQ(events->payloads("sync:manual-push-result")[0]["success"], true);
  EXPECT_EQ(history().size(), 1u);
}

}  // namespace
}  // namespace lorewell::services::sync_scheduler
