// Drives the command handler the way the shell does, against a real "app.db" in a private data
// directory: a call (name, JSON argument text) in, the reply out. Events and notifications are
// recorded; spawned commands run on a real worker pool and are waited for.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>

#include "app.hpp"
#include "commands/dispatch.hpp"
#include "support/app_fixture.hpp"
#include "util/thread_pool.hpp"

namespace lorewell::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingEvents : public EventSink {
 public:
  Delivery emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (failure) return std::unexpected(AppError::custom(*failure));
    events_.push_back({std::string(event), payload});
    return {};
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Json> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // When set, every delivery fails with this text and records nothing.
  std::optional<std::string> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

class RecordingNotifier : public Notifier {
 public:
  Delivery notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    if (failure) return std::unexpected(AppError::custom(*failure));
    shown_.emplace_back(title, body);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // When set, every notification fails with this text and none is shown.
  std::optional<std::string> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// The outcome of one call: ok with the result's JSON, or the rejection text.
struct CallResult {
  bool ok = false;
  Json value;         // the result (ok) or the rejection value (a JSON string)
  bool taken = true;  // false when the handler declined the name

  // The rejection text; empty for a success.
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

class CommandDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::shared_ptr<AppState>(make_state(dir.path()).release());
    AppHandle::Services services;
    services.events = events;
    services.notifier = notifier;
    services.runtime = pool;
    services.data_dir = dir.path();
    services.state = state;
    app = AppHandle(std::move(services));
  }
  // Spawned commands may still be letting go of their task when their call has been answered.
  void TearDown() override { pool->wait_idle(); }

  // Calls `command` with the JSON argument text (parsed as the shell parses it).
  CallResult call(std::string_view command, std::string_view args_json = "{}") {
    auto args = json::parse(args_json, 2);
    EXPECT_TRUE(args) << args_json;
    return call_with(command, args ? std::optional<Json>(*args) : std::nullopt);
  }

  CallResult call_with(std::string_view command, std::optional<Json> args) {
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    auto future = promise->get_future();
    commands::Call c{std::string(command), std::move(args),
                     [promise](commands::Reply r) { promise->set_value(std::move(r)); }};
    if (!commands::invoke_handler(app, std::move(c)))
      return {false, Json("Command " + std::string(command) + " not found"), false};
    auto reply = future.get();
    auto parsed = json::parse(reply.body);
    EXPECT_TRUE(parsed) << reply.body;
    return {reply.ok, parsed ? *parsed : Json()};
  }

  // Calls and expects success; returns the result.
  Json ok(std::string_view command, std::string_view args_json = "{}") {
    auto r = call(command, args_json);
    EXPECT_TRUE(r.ok) << command << " " << args_json << " -> " << r.error();
    return r.value;
  }

  // Calls and expects a rejection; returns its text.
  std::string fails(std::string_view command, std::string_view args_json = "{}") {
    auto r = call(command, args_json);
    EXPECT_FALSE(r.ok) << command << " " << args_json << " -> " << r.value.dump();
    return r.error();
  }

  void exec(const std::string& sql) { exec_sql(*state, sql); }
  // The first column of the first row, as an integer, and as text ("NULL" for null).
  std::int64_t scalar(const std::string& sql) {
    auto conn = state->db.lock();
    return *(*conn)->query_row(sql, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); });
  }
  std::string text(const std::string& sql) {
    auto conn = state->db.lock();
    auto v = (*conn)->query_row(sql, [](const sqlite::Row& r) { return r.get<std::optional<std::string>>(0); });
    return v && *v ? **v : "NULL";
  }

  TempDir dir;
  std::shared_ptr<AppState> state;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(2);
  AppHandle app;
};

}  // namespace lorewell::testing
