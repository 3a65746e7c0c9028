// The native host end to end: the real window and web view on a virtual display, the page from
// the embedded assets, the real shell and setup routine over a fresh data directory.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "lib.hpp"
#include "shell/core/main_loop.hpp"
#include "shell/core/shell.hpp"
#include "shell/native/child_test.hpp"
#include "shell/native/drag_source.hpp"
#include "shell/native/gtk_pump.hpp"
#include "shell/native/native_host.hpp"
#include "shell/native/session_bus.hpp"
#include "shell/native/virtual_display.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace lorewell::shell::native {
namespace {

using testing::pump_until;

// Runs `body` as an async function in the page and returns its result as JSON text.
std::string call_in_page(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string value;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          out->value = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        } else {
          out->value = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(pump_until([&] { return outcome.done; })) << body;
  return outcome.value;
}

// Listens to what the shell sends the page, beside the page's own receiver.
constexpr const char* kRecorder = R"(
  window.__seen = [];
  const previous = window.__lorewell_receive;
  window.__lorewell_receive = (text) => { window.__seen.push(JSON.parse(text)); if (previous) previous(text); };
  return true;)";

class Page {
 public:
  explicit Page(WebKitWebView* view) : view_(view) {}

  // Sends one invoke and waits for its reply message.
  Json invoke(const std::string& cmd, const Json& args) {
    std::int64_t id = next_id_++;
    Json message = {{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}};
    call_in_page(
        view_, "window.webkit.messageHandlers.lorewell.postMessage(" + Json(message.dump()).dump() + "); return true;");
    Json reply;
    EXPECT_TRUE(pump_until([&] { return (reply = find("reply", "id", Json(id))) != nullptr; })) << cmd;
    return reply;
  }

  // The first message of the kind whose `key` equals `value`, or null.
  Json find(const std::string& kind, const std::string& key, const Json& value) {
    Json seen = Json::parse(call_in_page(view_, "return window.__seen;"));
    for (const auto& m : seen)
      if (m.value("kind", "") == kind && m.contains(key) && m[key] == value) return m;
    return nullptr;
  }

 private:
  WebKitWebView* view_;
  std::int64_t next_id_ = 900001;  // clear of the page's own call numbers
};

TEST(DISABLED_NativeHostChild, ShowsThePageAndAnswersIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing::TempDir dir;
  auto config = config::build_generated_context();
  ASSERT_TRUE(config) << config.error().text();

  MainLoop loop;
  NativeHost host;
  ShellOptions options;
  options.config = &*config;
  options.loop = &loop;
  options.data_dir = dir.path();
  options.notifier = host.notifier();
  options.window = host.window();
  options.dialogs = host.dialogs();
  Shell shell(std::move(options));
  struct Closer {
    NativeHost& host;
    Shell& shell;
    ~Closer() { host.close(shell); }
  } closer{host, shell};

  ASSERT_TRUE(host.open(shell));
  WebKitWebView* view = host.page()->view();
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  LaunchArgs args{{"lorewell"}, dir.path(), false, false};
  BackgroundTasks tasks;
  auto setup = setup_app(shell, host, args, tasks);
  ASSERT_TRUE(setup) << setup.error().text();
  host.started(shell);
  ASSERT_TRUE(pump_until([&] { return loaded; }, std::chrono::seconds(30)));
  EXPECT_EQ(call_in_page(view, "return location.href;"), "\"lw://localhost/index.html\"");
  // The page's entry may still be running after the load ends; the recorder goes in once the
  // page's own receiver is in place, or it would be replaced by it.
  ASSERT_TRUE(pump_until([&] { return call_in_page(view, "return !!window.__lorewellPage;") == "true"; },
                         std::chrono::seconds(30)));
  ASSERT_EQ(call_in_page(view, kRecorder), "true");
  Page page(view);

  // One command round trip: a note made and read back.
  Json made =
      page.invoke("create_note", {{"input", {{"title", "原生窗口"}, {"content", "# 你好"}, {"folder_id", nullptr}}}});
  ASSERT_EQ(made["ok"], true) << made.dump();
  Json read = page.invoke("get_note", {{"id", made["value"]["id"]}});
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["value"]["title"], "原生窗口");
  EXPECT_EQ(read["value"]["content"], "# 你好");

  // Files under the data directory load through the asset address, byte ranges included.
  std::filesystem::create_directories(dir / "lw_assets" / "images" / "1");
  ASSERT_TRUE(files::write_file_atomic(dir / "lw_assets" / "images" / "1" / "图 1.png", "0123456789"));
  std::string asset =
      "'/asset/' + encodeURIComponent(" + Json((dir / "lw_assets/images/1/图 1.png").string()).dump() + ")";
  EXPECT_EQ(call_in_page(view, "const r = await fetch(" + asset + "); return [r.status, await r.text()];"),
            R"([200,"0123456789"])");
  EXPECT_EQ(call_in_page(view, "const r = await fetch(" + asset +
                                   ", {headers: {Range: 'bytes=2-4'}}); return [r.status, await r.text()];"),
            R"([206,"234"])");
  EXPECT_EQ(
      call_in_page(view, "const r = await fetch('/asset/' + encodeURIComponent('/etc/hostname')); return r.status;"),
      "403");

  // A file dragged from another window and dropped on the page is ignored: the page stays.
  EXPECT_TRUE(testing::drag_file_onto(GTK_WIDGET(view), "file://" + (dir / "dropped.md").string()));
  testing::pump_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(call_in_page(view, "return location.href;"), "\"lw://localhost/index.html\"");
  EXPECT_EQ(call_in_page(view, "return typeof window.__lorewellPage;"), "\"object\"");

  // A tray choice reaches the page's listener.
  Json listening =
      page.invoke("plugin:event|listen", {{"event", "tray:new-note"}, {"target", {{"kind", "Any"}}}, {"handler", 41}});
  ASSERT_EQ(listening["ok"], true) << listening.dump();
  TrayIndicator* indicator = static_cast<NativeTray*>(host.tray())->indicator();
  ASSERT_NE(indicator, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(indicator->item("new-note")));
  // The page listens for the same event itself; look for the delivery to our handler.
  Json event;
  ASSERT_TRUE(pump_until([&] { return (event = page.find("event", "id", 41)) != nullptr; }));
  EXPECT_EQ(event["event"], "tray:new-note");

  // The page's close button hides the window; the page stays.
  Json closed = page.invoke("plugin:window|close", {{"label", "main"}});
  EXPECT_EQ(closed["ok"], true) << closed.dump();
  EXPECT_FALSE(host.native_window().is_visible());
  EXPECT_TRUE(host.native_window().exists());
  // "显示窗口" brings it back with the page as it was.
  gtk_menu_item_activate(GTK_MENU_ITEM(indicator->item("show")));
  EXPECT_TRUE(host.native_window().is_visible());
  EXPECT_EQ(call_in_page(view, "return window.__seen.length > 0;"), "true");

  // "退出" asks the page (nothing is unsaved there), which then ends the loop with 0.
  gtk_menu_item_activate(GTK_MENU_ITEM(indicator->item("quit")));
  EXPECT_TRUE(pump_until([&] { return loop.quit_requested(); }));

  tasks.stop_all();
}

TEST(NativeHost, UnderAVirtualDisplay) {
  // With a notification-area host, as on a desktop: the close button hides to it.
  testing::VirtualDisplay display;
  testing::PrivateBus bus;
  testing::FakeTrayWatcher watcher(bus.address());
  auto env = display.environment();
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.address());  // later entries win
  auto child = testing::run_child_test("DISABLED_NativeHostChild.*", env);
  EXPECT_TRUE(child.passed()) << child.output;
}

}  // namespace
}  // namespace lorewell::shell::native
