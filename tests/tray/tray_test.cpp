/*
 * Feeds menu, icon and page events into a Tray and compares the effects with an expected journal.
 * The fixture owns the fakes and one journal that they share, so an expectation fixes the order
 * across window, events, autostart and exit as well as the effects themselves. Check marks are
 * read directly, because changing them leaves no entry. Background work stays in the runner's
 * queue until a test runs it, which separates what the handler does at once from what it leaves
 * for later. In tests of check items the mark is set before the event is sent, as the handler
 * expects to find it already switched.
 */
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "tray/tray.hpp"
#include "tray/tray_fakes.hpp"
#include "util/log.hpp"

namespace lorewell::tray {
namespace {

using testing::FakeAutostart;
using testing::FakeMarks;
using testing::FakeWindow;
using testing::Journal;
using testing::JournalEvents;

// The entry is written when the push runs, not when it is queued, so an empty journal after a
// click shows that the push has not started.
class RecordingSync : public SyncPush {
 public:
  explicit RecordingSync(Journal& journal) : journal_(journal) {}
  void run_scheduled_push(const AppHandle&, std::string_view trigger) override {
    journal_.push_back("push " + std::string(trigger));
  }

 private:
  Journal& journal_;
};

// Runs spawned tasks later, on demand, so a test can see that the menu handler returned first.
class DeferredRunner : public TaskRunner {
 public:
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  std::vector<std::function<void()>> tasks;
};

// The journal is declared before the fakes that refer to it, so it is built before them and
// destroyed after them. The constructor body can use journal and runner because members are
// initialised before it runs.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    AppHandle::Services services;
    services.events = std::make_shared<JournalEvents>(journal);
    services.runtime = runner;
    app = AppHandle(std::move(services));
  }
  // Queued tasks hold the handle, which holds the runner.
  ~TrayTest() override { runner->tasks.clear(); }

  // The tray gets raw pointers and lambdas that refer to the fixture, so it must not outlive the
  // test. Each call gives a separate tray over the same fakes.
  Tray make_tray() {
    TrayContext ctx;
    ctx.app = app;
    // has_window is read at each call, so a test can take the window away after the tray has been
    // built.
    ctx.main_window = [this]() -> MainWindow* { return has_window ? &window : nullptr; };
    ctx.marks = &marks;
    ctx.autostart = &autostart;
    ctx.sync = std::make_shared<RecordingSync>(journal);
    ctx.exit = [this](int code) { journal.push_back("exit " + std::to_string(code)); };
    return Tray(std::move(ctx));
  }

  Journal journal;
  FakeWindow window{journal};
  bool has_window = true;
  FakeMarks marks;
  FakeAutostart autostart{journal};
  std::shared_ptr<DeferredRunner> runner = std::make_shared<DeferredRunner>();
  AppHandle app;
};

TEST_F(TrayTest, EveryMenuChoiceDoesItsOneThing) {
  const Journal show = {"unminimize", "show", "set_focus"};
  // Builds the journal of an item that first brings the window forward: the three show steps, then
  // the given entry.
  auto then = [&](std::string last) {
    Journal j = show;
    j.push_back(std::move(last));
    return j;
  };
  // Has one entry for each menu item that is not a separator; a new item needs a row here before
  // the test passes.
  std::map<std::string, Journal> expected = {
      {"new-note", then("emit tray:new-note null")},
      {"open-daily", then("emit tray:open-daily null")},
      {"open-search", then("emit tray:open-search null")},
      {"check-update", then("emit tray:check-update null")},
      {"show", show},
      {"quit", {"exit 0"}},
      // Check items: the click has already set the mark.
      {"always-on-top", {"set_always_on_top(true)", "emit native:always-on-top-changed true"}},
      {"autostart", {"autostart.enable"}},
      // The push runs on the runtime; the window is not touched.
      {"sync-now", {}},
  };
  for (const auto& item : menu_items()) {
    if (item.kind == ItemKind::Separator) continue;
    SCOPED_TRACE(std::string(item.id));
    // Must come before the lookup below, since operator[] would insert an empty journal for an
    // unknown id and an item that does nothing would then pass.
    ASSERT_TRUE(expected.count(std::string(item.id))) << "a menu item without an expected effect";
    journal.clear();
    // Both marks are on, as after a click that checked them, which is why the table expects the
    // "true" and "enable" variants.
    marks.marks = {{"always-on-top", true}, {"autostart", true}};
    // A fresh window drops the state the previous item left behind, such as on_top or focus.
    window = FakeWindow(journal);
    window.minimized = true;
    auto tray = make_tray();
    tray.on_menu_event(item.id);
    EXPECT_EQ(journal, expected[std::string(item.id)]);
  }
  journal.clear();
  // An id outside the menu is ignored, without an effect on the window or an event.
  make_tray().on_menu_event("no-such-item");
  EXPECT_TRUE(journal.empty());
}

TEST_F(TrayTest, SyncNowStartsOnePushPerClickWithTheTrayTrigger) {
  auto tray = make_tray();
  tray.on_menu_event("sync-now");
  tray.on_menu_event("sync-now");
  EXPECT_TRUE(journal.empty());
  // Two clicks queue two tasks; they are not merged while the first is still waiting.
  ASSERT_EQ(runner->tasks.size(), 2u);
  for (auto& task : runner->tasks) task();
  EXPECT_EQ(journal, (Journal{"push tray", "push tray"}));
}

TEST_F(TrayTest, WithoutAnInjectedPushTheClickRunsTheSchedulersPush) {
  lorewell::testing::TempDir data;
  // The push taken when ctx.sync is null works on the application state, which the fixture leaves
  // out, so it is supplied here before the handle goes into the context. The other context fields
  // can stay empty because sync-now does not need them.
  app.services().state = lorewell::testing::make_state(data.path());
  TrayContext ctx;
  ctx.app = app;
  Tray tray(std::move(ctx));
  tray.on_menu_event("sync-now");
  EXPECT_TRUE(journal.empty());  // the handler only queued the push
  for (auto& task : runner->tasks) task();
  // The new state has no WebDAV settings, so the push fails early. The failure still reaches the
  // page as one result event.
  EXPECT_EQ(journal, Journal{R"(emit sync:manual-push-result {"success":false,"error":"WebDAV URL 或用户名未配置"})"});
}

TEST_F(TrayTest, LeftClickHidesTheFrontWindowAndOtherwiseBringsItBack) {
  const Journal hide = {"hide"}, show = {"unminimize", "show", "set_focus"};
  // The window is hidden only when it is visible, not minimized and focused; any other combination
  // runs the show sequence. That explains the two failed questions: is_focused read as false means
  // "not in front" and shows, while is_minimized read as false means "not minimized" and still
  // hides.
  struct Case {
    bool visible, minimized, focused;
    std::set<std::string> failing;
    Journal effect;
  } cases[] = {
      {true, false, true, {}, hide},
      {true, false, false, {}, show},  // behind another window
      {true, true, true, {}, show},
      {false, false, false, {}, show},
      // A question that fails counts as false.
      {true, false, true, {"is_focused"}, show},
      {true, false, true, {"is_minimized"}, hide},
      // Failing steps of the show sequence do not stop the others.
      {false, true, false, {"unminimize", "show"}, {"set_focus"}},
  };
  for (const auto& c : cases) {
    journal.clear();
    window = FakeWindow(journal);
    window.visible = c.visible, window.minimized = c.minimized, window.focused = c.focused;
    // Set after the window is replaced, since the assignment above also resets the failures.
    window.failing = c.failing;
    make_tray().on_icon_event({IconEventKind::Click, MouseButton::Left, ButtonState::Up});
    EXPECT_EQ(journal, c.effect) << c.visible << c.minimized << c.focused;
  }
}

TEST_F(TrayTest, OnlyAReleasedLeftClickTogglesTheWindow) {
  auto tray = make_tray();
  IconEvent ignored[] = {
      {IconEventKind::Click, MouseButton::Left, ButtonState::Down},
      {IconEventKind::Click, MouseButton::Right, ButtonState::Up},
      {IconEventKind::Click, MouseButton::Middle, ButtonState::Up},
      {IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up},
      {IconEventKind::Enter, MouseButton::Left, ButtonState::Up},
      {IconEventKind::Move, MouseButton::Left, ButtonState::Up},
      {IconEventKind::Leave, MouseButton::Left, ButtonState::Up},
  };
  // The window starts visible and focused, so an event wrongly taken for a click would leave
  // "hide" in the journal.
  for (const auto& e : ignored) tray.on_icon_event(e);
  EXPECT_TRUE(journal.empty());
  // Two left clicks: hide, then back to the front.
  tray.on_icon_event({});
  // A default IconEvent counts as a released left click. The first one left the window hidden and
  // unfocused, so this one takes the show path.
  tray.on_icon_event({});
  EXPECT_EQ(journal, (Journal{"hide", "unminimize", "show", "set_focus"}));
  // The tray already exists, so this also checks that it asks for the window again at each event;
  // with a null answer both the icon and the "show" item do nothing.
  has_window = false;
  journal.clear();
  tray.on_icon_event({});
  tray.on_menu_event("show");
  EXPECT_TRUE(journal.empty());
}

TEST_F(TrayTest, AlwaysOnTopThatTheWindowRefusesPutsTheMarkBackAndSaysNothing) {
  log::ScopedCapture capture;
  window.failing = {"set_always_on_top"};
  // The click has checked the mark. After the refusal it must read false again, or the menu would
  // claim a state the window does not have.
  marks.marks["always-on-top"] = true;
  make_tray().on_menu_event("always-on-top");
  EXPECT_FALSE(marks.marks["always-on-top"]);
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(capture->messages(kLogTarget),
            (std::vector<std::string>{"[tray] 设置窗口置顶失败: set_always_on_top failed"}));
}

TEST_F(TrayTest, AlwaysOnTopFollowsTheMarkAndIsAnnouncedEvenWithoutAWindow) {
  auto tray = make_tray();
  marks.marks["always-on-top"] = false;  // unchecked by the click
  tray.on_menu_event("always-on-top");
  // The window is changed first and the event follows, so the page hears of the new state after it
  // has been applied.
  EXPECT_EQ(journal, (Journal{"set_always_on_top(false)", "emit native:always-on-top-changed false"}));
  journal.clear();
  has_window = false;
  marks.fail_reads = true;  // an unreadable mark counts as off
  tray.on_menu_event("always-on-top");
  EXPECT_EQ(journal, (Journal{"emit native:always-on-top-changed false"}));
}

TEST_F(TrayTest, ThePagesSwitchMovesOnlyTheMark) {
  auto tray = make_tray();
  tray.on_always_on_top_changed(Json(true));
  EXPECT_TRUE(marks.marks["always-on-top"]);
  // Only a JSON boolean moves the mark. It is on at this point, so a value such as null, "false"
  // or [false] being taken for off would show.
  for (const Json& other : {Json(1), Json("false"), Json(), Json::array({false}), Json::object()}) {
    tray.on_always_on_top_changed(other);
    EXPECT_TRUE(marks.marks["always-on-top"]) << other.dump();
  }
  tray.on_always_on_top_changed(Json(false));
  EXPECT_FALSE(marks.marks["always-on-top"]);
  EXPECT_TRUE(journal.empty());  // neither the window nor an event
  EXPECT_FALSE(window.on_top);
}

TEST_F(TrayTest, AutostartFollowsTheMarkAndAFailurePutsItBack) {
  log::ScopedCapture capture;
  auto tray = make_tray();
  marks.marks["autostart"] = false;
  tray.on_menu_event("autostart");
  EXPECT_EQ(journal, (Journal{"autostart.disable"}));

  // From here the service refuses changes. The click has checked the mark, so putting it back
  // means false, and the reason given by the service ends up in the log.
  autostart.fail = true;
  marks.marks["autostart"] = true;
  tray.on_menu_event("autostart");
  EXPECT_FALSE(marks.marks["autostart"]);
  EXPECT_EQ(capture->messages(kLogTarget),
            (std::vector<std::string>{"[tray] 切换开机自启失败: read-only autostart folder"}));
}

TEST_F(TrayTest, AutostartMarkStartsFromTheService) {
  autostart.enabled = true;
  EXPECT_TRUE(make_tray().initially_checked("autostart"));
  EXPECT_FALSE(make_tray().initially_checked("always-on-top"));
  // A service that cannot be asked gives an unchecked mark, although enabled is still true in the
  // fake.
  autostart.fail = true;
  EXPECT_FALSE(make_tray().initially_checked("autostart"));
}

}  // namespace
}  // namespace lorewell::tray
