// Automatic pushes: a background thread that pushes the whole library to the configured WebDAV
// folder every "sync.auto_interval_min" minutes (at least 5, default 30) while
// "sync.auto_enabled" is "true", rereading both each pass and woken early by
// AppState::sync_reload. The interval is the pause between pushes. A push run reports through the
// log, the sync history and an event, never to a caller. Pushes end by time-out when the server
// stops answering (see webdav::Timeouts), so a hung server delays the next push by no more than
// that; stop() ends a push in progress. A push that falls due while AppState::replace_question
// is held waits until it is released or lapses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app.hpp"
#include "models/sync.hpp"
#include "util/json.hpp"

namespace lorewell::services::sync_scheduler {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::sync_scheduler";
inline constexpr std::string_view kEnabledKey = "sync.auto_enabled";
inline constexpr std::string_view kIntervalKey = "sync.auto_interval_min";
inline constexpr std::string_view kUrlKey = "sync.webdav_url";
inline constexpr std::string_view kUsernameKey = "sync.webdav_username";
inline constexpr std::uint64_t kDefaultMinutes = 30;
inline constexpr std::uint64_t kMinimumMinutes = 5;
// How long one hold for a replace question lasts unless renewed: a page that went away without
// its answer holds automatic pushes back no longer than this.
inline constexpr std::chrono::minutes kQuestionHold{10};

// On only for the exact text "true".
bool auto_enabled(const std::optional<std::string>& value);
// Digits with an optional leading "+" that fit in 64 bits; anything else (or none) is 30.
std::uint64_t interval_minutes(const std::optional<std::string>& value);
// max(minutes, 5) minutes of `minute` each, capped so that no clock arithmetic can overflow.
std::chrono::milliseconds interval_wait(std::uint64_t minutes, std::chrono::milliseconds minute);

struct Options {
  // The length of one minute; tests shorten it.
  std::chrono::milliseconds minute = std::chrono::minutes(1);
};

class SyncScheduler {
 public:
  explicit SyncScheduler(AppHandle app, Options options = {});
  ~SyncScheduler();
  SyncScheduler(const SyncScheduler&) = delete;
  SyncScheduler& operator=(const SyncScheduler&) = delete;

  // Starts the loop (once).
  void start();
  // Stops the loop and waits for it; a push in progress is cut short.
  void stop();

 private:
  void run(std::stop_token stop);
  AppHandle app_;
  Options options_;
  std::jthread thread_;
};

// The event payload: {"success": true, "stats": …} or {"success": false, "error": …}.
Json push_event_payload(const std::optional<SyncStats>& stats, const std::string& error);

// One push of everything with the trigger "scheduler" or "tray" (which picks the event:
// "sync:manual-push-result" for "tray", "sync:auto-triggered" otherwise).
void run_scheduled_push(const AppHandle& app, std::string_view trigger, std::stop_token stop = {});

}  // namespace lorewell::services::sync_scheduler
