// Closing the native window: it hides to the notification area only where a host shows the icon
// (a StatusNotifier watcher on the session bus); with none, nothing could bring it back, so the
// close quits. The real host, shell and setup routine on a virtual display and a private bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "config/app_config.hpp"
#include "lib.hpp"
#include "shell/core/main_loop.hpp"
#include "shell/core/shell.hpp"
#include "shell/native/child_test.hpp"
#include "shell/native/gtk_pump.hpp"
#include "shell/native/native_host.hpp"
#include "shell/native/session_bus.hpp"
#include "shell/native/virtual_display.hpp"
#include "support/temp_dir.hpp"

namespace lorewell::shell::native {
namespace {

using testing::pump_until;

// LW_CLOSE_EXPECT says what this run's close must do: "hide" (a tray host) or "quit" (none).
TEST(DISABLED_CloseChild, CloseFollowsTheTrayHost) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::string expect = std::getenv("LW_CLOSE_EXPECT") ? std::getenv("LW_CLOSE_EXPECT") : "";
  testing::TempDir dir;
  auto config = config::build_generated_context();
  ASSERT_TRUE(config) << config.error().text();
  MainLoop loop;
  NativeHost host;
  ShellOptions options;
  options.config = &*config;
  options.loop = &loop;
  options.data_dir = dir.path();
  options.window = host.window();
  options.dialogs = host.dialogs();
  Shell shell(std::move(options));
  ASSERT_TRUE(host.open(shell));
  LaunchArgs args{{"lorewell"}, dir.path(), false, false};
  BackgroundTasks tasks;
  auto setup = setup_app(shell, host, args, tasks);
  ASSERT_TRUE(setup) << setup.error().text();
  host.started(shell);
  GtkWidget* window = host.native_window().widget();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
  EXPECT_EQ(host.tray()->shown(), expect == "hide");

  gtk_window_close(GTK_WINDOW(window));  // as the desktop's close does
  if (expect == "hide") {
    EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_visible(window); }));
    EXPECT_FALSE(loop.quit_requested());
  } else {
    EXPECT_TRUE(pump_until([&] { return loop.quit_requested(); }));
  }
  host.close(shell);
  tasks.stop_all();
}

TEST(CloseWithoutTray, QuitsWhereNoHostShowsTheIconAndHidesWhereOneDoes) {
  for (bool tray : {false, true}) {
    testing::VirtualDisplay display;
    testing::PrivateBus bus;
    std::unique_ptr<testing::FakeTrayWatcher> watcher;
    if (tray) watcher = std::make_unique<testing::FakeTrayWatcher>(bus.address());
    auto env = display.environment();
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.address());  // later entries win
    env.emplace_back("LW_CLOSE_EXPECT", tray ? "hide" : "quit");
    auto child = testing::run_child_test("DISABLED_CloseChild.*", env);
    EXPECT_TRUE(child.passed()) << (tray ? "with a tray host\n" : "without a tray host\n") << child.output;
  }
}

}  // namespace
}  // namespace lorewell::shell::native
