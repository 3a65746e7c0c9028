#include <gtest/gtest.h>

#include <future>

#include "commands/dispatch.hpp"
#include "shell_fixture.hpp"

namespace lorewell::shell {
namespace {

using commands::Reply;

// Commands of a test build beside the real handler: a long command that reports progress and
// waits to be released, and one that records the order in which calls ran.
class Router : public testing::ShellTest {
 protected:
  void adjust(ShellOptions& o) override {
    o.commands = [this](const AppHandle& app, commands::Call call) {
      if (call.command == "slow_export") {
        for (int i = 1; i <= 3; ++i) app.emit("export:progress", {{"current", i}, {"total", 3}});
        release.get_future().wait();
        app.emit("export:done", {{"exported", 3}});
        call.resolve(Reply::resolve("\"finished\""));
        return true;
      }
      if (call.command == "record") {
        {
          std::lock_guard lock(order_mutex);
          order.push_back((*call.args)["n"].get<int>());
        }
        call.resolve(Reply::resolve("null"));
        return true;
      }
      if (call.command == "gated") {
        int n = (*call.args)["n"].get<int>();
        note("start " + std::to_string(n));
        if (n == 0) first_gate.wait();
        if (n == 1) second_started.set_value();
        note("end " + std::to_string(n));
        call.resolve(Reply::resolve("null"));
        return true;
      }
      if (call.command == "spawned_echo") {
        app.spawn([call = std::move(call)] { call.resolve(Reply::resolve(json::dump((*call.args)["v"]))); });
        return true;
      }
      return commands::invoke_handler(app, std::move(call));
    };
  }

  std::int64_t listen(const std::string& event, std::int64_t handler) {
    Json id = ok("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
    return id.get<std::int64_t>();
  }

  std::vector<Json> events_named(const std::string& name) {
    return testing::PageInbox::events(inbox->messages(), name);
  }
  void wait_events(const std::string& name, std::size_t n) {
    inbox->wait_until([&](const std::vector<Json>& m) { return testing::PageInbox::events(m, name).size() == n; });
  }

  void note(std::string what) {
    std::lock_guard lock(order_mutex);
    steps.push_back(std::move(what));
  }
  // A second session, to flush the shell with a round trip without touching the first.
  std::shared_ptr<testing::PageInbox> open_second_session(std::shared_ptr<Session>& second) {
    auto other = std::make_shared<testing::PageInbox>();
    loop.run_sync([&] { second = shell->open_session("main", [other](const std::string& t) { other->receive(t); }); });
    return other;
  }

  std::promise<void> release;
  std::promise<void> first_latch;
  std::shared_future<void> first_gate = first_latch.get_future().share();
  std::promise<void> second_started;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::string> steps;
};

// Sets a promise when the scope ends, so that a failed check never leaves a command waiting for it
// (which would hang the shell's shutdown).
struct ReleaseOnExit {
  std::promise<void>& promise;
  bool done = false;
  void now() {
    if (!done) promise.set_value();
    done = true;
  }
  ~ReleaseOnExit() { now(); }
};

TEST_F(Router, OwnCommandsRoundTrip) {
  EXPECT_EQ(ok("greet", {{"name", "页面"}}), "Hello, 页面! 这是来自后端的问候!");
  EXPECT_EQ(fails("greet", {{"name", 5}}),
            "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(fails("create_note_x"), "Command create_note_x not found");
  EXPECT_EQ(ok("spawned_echo", {{"v", {1, 2}}}), Json({1, 2}));
}

TEST_F(Router, ProgressReachesThePageWhileALongCommandRuns) {
  listen("export:progress", 11);
  listen("export:done", 12);
  ReleaseOnExit released{release};
  send({{"kind", "invoke"}, {"id", 500}, {"cmd", "slow_export"}, {"args", Json::object()}});
  // All three progress events arrive while the command still waits.
  wait_events("export:progress", 3);
  // The main loop stays free: a window call is answered meanwhile.
  EXPECT_EQ(ok("plugin:window|is_maximized", {{"label", "main"}}), false);
  released.now();
  EXPECT_EQ(inbox->wait_reply(500)["value"], "finished");

  // One ordered stream: every event of the command comes before its reply.
  std::vector<std::string> seen;
  for (const auto& m : inbox->messages()) {
    if (m.value("kind", "") == "event") seen.push_back(m["event"].get<std::string>() + ":" + m["payload"].dump());
    if (m.value("kind", "") == "reply" && m.value("id", 0) == 500) seen.push_back("reply");
  }
  std::vector<std::string> expected = {
      R"(export:progress:{"current":1,"total":3})", R"(export:progress:{"current":2,"total":3})",
      R"(export:progress:{"current":3,"total":3})", R"(export:done:{"exported":3})", "reply"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(events_named("export:progress").front()["id"], 11);
}

TEST_F(Router, OwnCommandsRunInArrivalOrder) {
  for (int n = 0; n < 50; ++n) send({{"kind", "invoke"}, {"id", 1000 + n}, {"cmd", "record"}, {"args", {{"n", n}}}});
  inbox->wait_reply(1049);
  std::lock_guard lock(order_mutex);
  ASSERT_EQ(order.size(), 50u);
  for (int n = 0; n < 50; ++n) EXPECT_EQ(order[n], n);
}

// One page's long queue of calls does not keep another page waiting: the sessions take turns.
TEST_F(Router, SessionsTakeTurns) {
  auto other_inbox = std::make_shared<testing::PageInbox>();
  std::shared_ptr<Session> other;
  loop.run_sync([&] {
    other = shell->open_session("main", [other_inbox](const std::string& text) { other_inbox->receive(text); });
  });
  listen("export:progress", 11);
  ReleaseOnExit released{release};
  send({{"kind", "invoke"}, {"id", 1}, {"cmd", "slow_export"}, {"args", Json::object()}});
  wait_events("export:progress", 3);  // the executor is held
  loop.run_sync([&] {
    for (int n = 0; n < 20000; ++n)
      shell->handle_message(session,
                            json::dump({{"kind", "invoke"}, {"id", 100 + n}, {"cmd", "record"}, {"args", {{"n", n}}}}));
    shell->handle_message(other, R"({"kind":"invoke","id":7,"cmd":"record","args":{"n":-1}})");
  });
  released.now();
  other_inbox->wait_reply(7);
  inbox->wait_reply(100 + 19999);
  std::lock_guard lock(order_mutex);
  ASSERT_EQ(order.size(), 20001u);
  EXPECT_EQ(std::find(order.begin(), order.end(), -1) - order.begin(), 1);
  loop.run_sync([&] { shell->close_session(other); });
}

TEST_F(Router, AQueuedCommandWaitsUntilTheOneBeforeItEnds) {
  ReleaseOnExit released{first_latch};
  send({{"kind", "invoke"}, {"id", 2000}, {"cmd", "gated"}, {"args", {{"n", 0}}}});
  send({{"kind", "invoke"}, {"id", 2001}, {"cmd", "gated"}, {"args", {{"n", 1}}}});
  // While the first is held, the second never starts, however long it is given.
  EXPECT_EQ(second_started.get_future().wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  released.now();
  inbox->wait_reply(2001);
  std::lock_guard lock(order_mutex);
  EXPECT_EQ(steps, (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1"}));
}

TEST_F(Router, EventsListenUnlistenAndEmit) {
  std::int64_t first = listen("sync:auto-triggered", 7);
  std::int64_t second = listen("sync:auto-triggered", 8);
  EXPECT_NE(first, second);
  shell->emit("sync:auto-triggered", {{"success", true}});
  wait_events("sync:auto-triggered", 2);
  auto got = events_named("sync:auto-triggered");
  EXPECT_EQ(got[0]["id"], 7);
  EXPECT_EQ(got[0]["eventId"], first);
  EXPECT_EQ(got[0]["payload"], Json({{"success", true}}));

  ok("plugin:event|unlisten", {{"event", "sync:auto-triggered"}, {"eventId", first}});
  shell->emit("sync:auto-triggered", 2);
  ok("greet", {{"name", "sync point"}});  // the emit above has been queued before this reply
  got = events_named("sync:auto-triggered");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]["id"], 8);
  // Unlistening what is not there changes nothing.
  ok("plugin:event|unlisten", {{"event", "sync:auto-triggered"}, {"eventId", 999}});
}

TEST_F(Router, PageEmitReachesBackEndAndPageListeners) {
  std::promise<std::pair<Json, bool>> heard;
  shell->listen("ui:always-on-top-changed", [&](const Json& payload) {
    heard.set_value({payload, loop.loop().is_loop_thread()});
  });
  listen("ui:always-on-top-changed", 3);
  ok("plugin:event|emit", {{"event", "ui:always-on-top-changed"}, {"payload", true}});
  auto [payload, on_loop] = heard.get_future().get();
  EXPECT_EQ(payload, true);
  EXPECT_TRUE(on_loop);
  wait_events("ui:always-on-top-changed", 1);
  EXPECT_EQ(fails("plugin:event|emit", {{"event", "bad name!"}}),
            "invalid event name `bad name!`: use letters, digits, -, /, : and _");
  EXPECT_EQ(
      fails("plugin:event|listen", {{"event", "a:b"}}),
      "invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen missing required key "
      "handler");
}

TEST_F(Router, HelloStartsANewPageLife) {
  listen("tray:new-note", 1);
  send({{"kind", "hello"}});
  shell->emit("tray:new-note", nullptr);
  ok("greet", {{"name", "x"}});
  EXPECT_TRUE(events_named("tray:new-note").empty());
}

TEST_F(Router, MalformedMessagesAreDropped) {
  std::string texts[] = {"not json", "[1,2]", R"({"kind":"invoke","cmd":"greet"})", R"({"kind":"other","id":1})"};
  for (const auto& t : texts) loop.run_sync([&] { shell->handle_message(session, t); });
  send({{"kind", "invoke"}, {"id", 77}});
  EXPECT_EQ(inbox->wait_reply(77)["value"], "invalid invoke message: missing cmd");
  // Arguments may be left out entirely.
  send({{"kind", "invoke"}, {"id", 78}, {"cmd", "greet"}});
  EXPECT_EQ(inbox->wait_reply(78)["value"],
            "invalid args `name` for command `greet`: command greet missing required key name");
  EXPECT_EQ(inbox->messages().size(), 2u);
}

// Frames that cannot be read are answered for their id where the id comes before the fault; a
// deep or huge frame is refused while it is parsed and costs the loop no deep walk.
TEST_F(Router, UnreadableFramesAreAnsweredForTheirId) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct {
    std::string text;
    std::optional<std::int64_t> answered;  // the id of the error reply, none: no reply
    std::string error;                     // part of the reply's text
  } cases[] = {
      {R"({"kind":"invoke","id":1,"cmd":"greet","args":{"name":")" + std::string("\\ud800") + R"("}})", 1,
       "invalid invoke message: "},
      {R"({"kind":"invoke","id":2,"cmd":"greet","args":{"name":)" + nested(9000) + "}}", 2,
       "nesting deeper than 256 levels"},
      {R"({"kind":"invoke","id":3,"cmd":"greet","args":{"name":)" + std::string(10'000'000, '['), 3,
       "nesting deeper than 256 levels"},
      {std::string(10'000'000, '['), std::nullopt, ""},
      // The id comes after the fault: there is nobody to answer.
      {R"({"kind":"invoke","cmd":"greet","args":{"name":"\ud800"},"id":4})", std::nullopt, ""},
      {R"({"kind":"invoke","id":"5","cmd":"greet","args":{"name":"\ud800"}})", std::nullopt, ""},
  };
  for (const auto& c : cases) loop.run_sync([&] { shell->handle_message(session, c.text); });
  // Within the limit the frame is read as usual and reaches the command.
  loop.run_sync([&] {
    shell->handle_message(session, R"({"kind":"invoke","id":6,"cmd":"greet","args":{"name":)" + nested(250) + "}}");
  });
  EXPECT_EQ(inbox->wait_reply(6)["value"],
            "invalid args `name` for command `greet`: invalid type: sequence, expected a string");
  for (const auto& c : cases) {
    if (!c.answered) continue;
    Json reply = inbox->wait_reply(*c.answered);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_NE(reply["value"].get<std::string>().find(c.error), std::string::npos) << reply.dump();
  }
  EXPECT_EQ(inbox->messages().size(), 4u);
}

TEST_F(Router, ClosedSessionGetsNothingMore) {
  loop.run_sync([&] { shell->close_session(session); });
  loop.run_sync(
      [&] { shell->handle_message(session, R"({"kind":"invoke","id":1,"cmd":"greet","args":{"name":"a"}})"); });
  shell->emit("tray:new-note", nullptr);
  // Commands and events are handled in order: once another page's call is answered, whatever
  // the closed session could have got has gone by.
  std::shared_ptr<Session> second;
  auto other = open_second_session(second);
  loop.run_sync(
      [&] { shell->handle_message(second, R"({"kind":"invoke","id":5,"cmd":"greet","args":{"name":"b"}})"); });
  EXPECT_EQ(other->wait_reply(5)["value"], "Hello, b! 这是来自后端的问候!");
  EXPECT_TRUE(inbox->messages().empty());
  loop.run_sync([&] { shell->close_session(second); });
}

}  // namespace
}  // namespace lorewell::shell
