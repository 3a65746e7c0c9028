// A running shell for tests: a main loop on its own thread and context, a real application state
// on a fresh "app.db", and a page session whose messages are collected. Calls go in as wire
// messages, on the loop thread, exactly as a host hands them over.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "config/app_config.hpp"
#include "shell/core/dialog.hpp"
#include "shell/core/main_loop.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/window.hpp"
#include "support/app_fixture.hpp"

namespace lorewell::testing {

// A main loop iterated by a thread of its own, with a private context.
class LoopThread {
 public:
  LoopThread() : context_(g_main_context_new()), loop_(context_) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      loop_.run();
      g_main_context_pop_thread_default(context_);
    });
  }
  ~LoopThread() {
    loop_.quit(0);
    thread_.join();
    g_main_context_unref(context_);
  }
  shell::MainLoop& loop() { return loop_; }
  void run_sync(const std::function<void()>& f) { loop_.run_sync(f); }

 private:
  GMainContext* context_;
  shell::MainLoop loop_;
  std::thread thread_;
};

// What the page received, in order.
class PageInbox {
 public:
  void receive(const std::string& text) {
    auto parsed = json::parse(text, INT_MAX);
    std::lock_guard lock(mutex_);
    messages_.push_back(parsed ? *parsed : Json(text));
    cv_.notify_all();
  }
  std::vector<Json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Waits until a message satisfies `pred`; returns it (null on timeout, which fails the test).
  Json wait_for(const std::function<bool(const Json&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    Json found;
    bool ok = cv_.wait_for(lock, timeout, [&] {
      for (const auto& m : messages_)
        if (pred(m)) {
          found = m;
          return true;
        }
      return false;
    });
    EXPECT_TRUE(ok) << "no such message within the timeout";
    return found;
  }
  // Waits until the whole list of messages satisfies `pred`.
  void wait_until(const std::function<bool(const std::vector<Json>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, timeout, [&] { return pred(messages_); })) << "not reached within the timeout";
  }
  // The event messages of one name, in order.
  static std::vector<Json> events(const std::vector<Json>& messages, std::string_view name) {
    std::vector<Json> out;
    for (const auto& m : messages)
      if (m.value("kind", "") == "event" && m.value("event", "") == name) out.push_back(m);
    return out;
  }
  Json wait_reply(std::int64_t id) {
    return wait_for([id](const Json& m) { return m.value("kind", "") == "reply" && m.value("id", -1) == id; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> messages_;
};

// The outcome of one call.
struct Answer {
  bool ok = false;
  Json value;
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : value.dump(); }
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = config::build_generated_context();
    ASSERT_TRUE(c) << c.error().text();
    config = *c;
    start_shell();
  }
  void TearDown() override { stop_shell(); }

  // Hook for a test to adjust the options before the shell starts.
  virtual void adjust(shell::ShellOptions&) {}

  void start_shell() {
    shell::ShellOptions o;
    o.config = &config;
    o.loop = &loop.loop();
    o.data_dir = dir.path();
    o.window = &window;
    o.dialogs = &dialogs;
    o.workers = 2;
    adjust(o);
    shell = std::make_unique<shell::Shell>(std::move(o));
    shell->manage(std::shared_ptr<AppState>(make_state(dir.path()).release()));
    inbox = std::make_shared<PageInbox>();
    loop.run_sync([&] {
      session = shell->open_session("main", [inbox = inbox](const std::string& text) { inbox->receive(text); });
    });
  }
  void stop_shell() {
    if (!shell) return;
    loop.run_sync([&] { shell->close_session(session); });
    shell.reset();
  }

  // Sends one raw message from the page.
  void send(const Json& message) {
    std::string text = json::dump(message);
    loop.run_sync([&] { shell->handle_message(session, text); });
  }

  // Invokes a command and waits for its reply.
  Answer invoke(std::string_view cmd, Json args = Json::object()) {
    std::int64_t id = next_id++;
    send({{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    Json reply = inbox->wait_reply(id);
    return {reply.value("ok", false), reply.contains("value") ? reply["value"] : Json()};
  }
  Json ok(std::string_view cmd, Json args = Json::object()) {
    Answer a = invoke(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << " -> " << a.error();
    return a.value;
  }
  std::string fails(std::string_view cmd, Json args = Json::object()) {
    Answer a = invoke(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << cmd << " -> " << a.value.dump();
    return a.error();
  }

  TempDir dir;
  config::AppConfig config;
  LoopThread loop;
  shell::RecordingWindow window;
  shell::ScriptedDialogs dialogs;
  std::unique_ptr<shell::Shell> shell;
  std::shared_ptr<PageInbox> inbox;
  std::shared_ptr<shell::Session> session;
  std::int64_t next_id = 1;
};

}  // namespace lorewell::testing
