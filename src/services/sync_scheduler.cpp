/*
 * Runs a loop on its own thread that counts down an interval and then pushes the library to
 * WebDAV, and offers that same push to callers outside the loop. A pass of run() reads the
 * settings afresh, waits, checks for an open replace question and calls run_scheduled_push(),
 * which takes its login from the database and ends in a log line and an event. The stop token
 * given to the thread is handed down to the waits and the upload, so stop() can cut through them.
 */
#include "services/sync_scheduler.hpp"

#include <charconv>
#include <limits>

#include "database/config.hpp"
#include "database/sync_history.hpp"
#include "services/crypto.hpp"
#include "services/sync.hpp"
#include "state.hpp"
#include "util/log.hpp"

namespace lorewell::services::sync_scheduler {

namespace {

// Far enough to mean "not in this process's life", near enough for any clock to add.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(24 * 365 * 50);

// A key that cannot be read and a key that was not set both come back as empty text, which
// run_scheduled_push() treats as not configured.
std::string config_text(AppState& state, std::string_view key) {
  return database::config_value_ok(database::get_config_value(state.db, key)).value_or("");
}

}  // namespace

bool auto_enabled(const std::optional<std::string>& value) { return value && *value == "true"; }

// So "+45" gives 45, while "12x", "-5", an empty text and 18446744073709551616 (one more than 64
// bits hold) give 30. A stored "0" is returned as 0; interval_wait() raises it to the minimum.
std::uint64_t interval_minutes(const std::optional<std::string>& value) {
  if (!value) return kDefaultMinutes;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return kDefaultMinutes;
  std::uint64_t minutes = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultMinutes;
  return minutes;
}

// With a minute of 60000 ms, 3 is raised to 5 and gives 300000 ms. The cap is tested by dividing,
// because the product itself could overflow: above 26280000 minutes the result is kLongestWait, 50
// years. A unit below 1 ms counts as 1, which also keeps the division from being by zero.
std::chrono::milliseconds interval_wait(std::uint64_t minutes, std::chrono::milliseconds minute) {
  minutes = std::max(minutes, kMinimumMinutes);
  const auto unit = static_cast<std::uint64_t>(std::max<std::int64_t>(minute.count(), 1));
  if (minutes > static_cast<std::uint64_t>(kLongestWait.count()) / unit) return kLongestWait;
  return std::chrono::milliseconds(static_cast<std::int64_t>(minutes * unit));
}

SyncScheduler::SyncScheduler(AppHandle app, Options options) : app_(std::move(app)), options_(options) {}

SyncScheduler::~SyncScheduler() { stop(); }

void SyncScheduler::start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

// After the join the thread is no longer joinable, so a second call, such as the destructor's
// after an explicit stop, does nothing.
void SyncScheduler::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void SyncScheduler::run(std::stop_token stop) {
  const auto& state = app_.state();
  if (!state) return;
  log::info(kLogTarget, "[sync-scheduler] 启动");
  // A push that fell due while a replace question was open runs once it is answered, not an
  // interval later.
  bool due = false;
  while (!stop.stop_requested()) {
    const bool enabled = auto_enabled(database::config_value_ok(database::get_config_value(state->db, kEnabledKey)));
    const std::uint64_t minutes =
        interval_minutes(database::config_value_ok(database::get_config_value(state->db, kIntervalKey)));
    // Switching pushes off also drops one that was already due, so switching them on again begins
    // with a full interval.
    if (!enabled) {
      due = false;
      log::debug(kLogTarget, "[sync-scheduler] 未启用，等待配置变更…");
      state->sync_reload.wait(stop);
      continue;
    }
    if (!due) {
      log::info(kLogTarget, "[sync-scheduler] 已启用，间隔 {} 分钟，下次触发倒计时中", minutes);
      const bool woken = state->sync_reload.wait_for(stop, interval_wait(minutes, options_.minute));
      if (stop.stop_requested()) return;
      if (woken) {
        log::info(kLogTarget, "[sync-scheduler] 收到重载信号");
        // The settings may have changed, so the countdown starts again from the values read in the
        // next pass.
        continue;
      }
      due = true;
    }
    if (state->replace_question.held()) {
      log::info(kLogTarget, "[sync-scheduler] 等待拉取或导入的确认，暂不推送");
      // due stays true here. With a 30 minute interval and a question open from minute 29 to 34,
      // the push runs at about minute 34, after the settings were read once more.
      state->replace_question.wait_change(stop);
      continue;
    }
    due = false;
    run_scheduled_push(app_, "scheduler", stop);
  }
}

Json push_event_payload(const std::optional<SyncStats>& stats, const std::string& error) {
  Json j = Json::object();
  j["success"] = stats.has_value();
  if (stats) {
    j["stats"] = serialize_sync_stats(*stats);
  } else {
    j["error"] = error;
  }
  return j;
}

void run_scheduled_push(const AppHandle& app, std::string_view trigger, std::stop_token stop) {
  const auto& state = app.state();
  if (!state) return;
  const std::string_view event = trigger == "tray" ? "sync:manual-push-result" : "sync:auto-triggered";
  // The reasons not to push still send the failure event, so a listener gets an answer to a tray
  // request as well.
  auto skip = [&](std::string_view reason) {
    log::warn(kLogTarget, "[sync-scheduler/{}] {}, 跳过", trigger, reason);
    app.emit(event, push_event_payload(std::nullopt, std::string(reason)));
  };
  const std::string url = config_text(*state, kUrlKey);
  const std::string username = config_text(*state, kUsernameKey);
  if (url.empty() || username.empty()) return skip("WebDAV URL 或用户名未配置");
  auto password = crypto::load_webdav_password(state->db, username);
  if (!password) {
    const std::string text = password.error().text();
    log::error(kLogTarget, "[sync-scheduler/{}] 读取密码失败: {}", trigger, text);
    app.emit(event, push_event_payload(std::nullopt, text));
    return;
  }
  if (!*password) return skip("未保存 WebDAV 密码");
  // Taken before the history row is inserted, so a refused run leaves no row. The guard lives
  // until this function returns and thus covers the push and its closing row.
  auto guard = sync::RunGuard::acquire(*state);
  if (!guard) return skip(guard.error().text());

  auto row = database::insert_sync_history(state->db, "push");
  const SyncScope everything{true, true, true, true, true};
  auto pushed = sync::push_snapshot(*state, everything, app.version(), url, username, **password, stop);
  if (pushed) {
    log::info(kLogTarget, "[sync-scheduler/{}] 推送成功 (notes={}, assets_size={})", trigger, pushed->stats.notes_count,
              pushed->stats.assets_size);
    // Without a row the push still counts; its result then shows in the log and the event alone.
    if (row)
      (void)database::finish_sync_history(state->db, *row, true, std::nullopt, sync::sync_stats_json(pushed->stats));
    app.emit(event, push_event_payload(pushed->stats, {}));
  } else {
    const std::string text = pushed.error().text();
    log::error(kLogTarget, "[sync-scheduler/{}] 推送失败: {}", trigger, text);
    if (row) (void)database::finish_sync_history(state->db, *row, false, text, "{}");
    app.emit(event, push_event_payload(std::nullopt, text));
  }
}

}  // namespace lorewell::services::sync_scheduler
