/*
 * Exercises real GTK windows that hold a real web view: the configured size, title and position,
 * how closing and hiding differ from destroying, and when a window that waits for its page first
 * appears. The DISABLED_ tests need a display, so a plain run skips them. The last test passes
 * their filter to passes_on_virtual_display, which runs them in a child process with an X server
 * and session bus of its own. Each child test initialises GTK before it builds a window, then
 * pumps the main loop, because mapping and resizing arrive as events and not during the call.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/native/child_test.hpp"
#include "shell/native/gtk_pump.hpp"
#include "shell/native/native_window.hpp"
#include "shell/native/virtual_display.hpp"

namespace lorewell::shell::native {
namespace {

using testing::pump_for;
using testing::pump_until;

// The configured main window.
config::WindowConfig main_window() {
  auto config = config::build_generated_context();
  // Throws because ASSERT_* needs a function that returns void; gtest reports the exception as a
  // failure of the running test.
  if (!config) throw std::runtime_error(config.error().text());
  return config->main_window;
}

struct WindowFixture {
  WindowFixture() {
    // Registered before create(), so no size reported while the window is being built is missed.
    window.on_resized([this](int w, int h) { sizes.emplace_back(w, h); });
    window.create(main_window(), config::Icon{32, 32, pixels}, WEBKIT_WEB_VIEW(webkit_web_view_new()));
  }
  std::pair<int, int> size() const {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window.widget()), &w, &h);
    return {w, h};
  }
  // 32 x 32 pixels of four bytes, 4096 in all. The vectors are declared before the window so that
  // they outlive it: the resize callback writes to sizes through this.
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(32 * 32 * 4, 0x80);
  std::vector<std::pair<int, int>> sizes;
  NativeWindow window;
};

TEST(DISABLED_NativeWindowChild, OpensAsConfigured) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  WindowFixture f;
  GtkWindow* w = GTK_WINDOW(f.window.widget());
  // Waits for a size report as well as the mapping, since sizes.back() below needs a non-empty
  // vector.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(f.window.widget()) && !f.sizes.empty(); }));
  EXPECT_EQ(f.size(), std::make_pair(1200, 800));
  EXPECT_EQ(f.sizes.back(), std::make_pair(1200, 800));
  EXPECT_STREQ(gtk_window_get_title(w), "闻渊");
  EXPECT_FALSE(gtk_window_get_decorated(w));
  GdkPixbuf* icon = gtk_window_get_icon(w);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(f.window.label(), "main");
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  // On the 1600x1200 screen of the virtual display this is (1600 - 1200) / 2 = 200, and y is (1200
  // - 800) / 2 = 200.
  EXPECT_EQ(x, screen.x + (screen.width - 1200) / 2);
  EXPECT_EQ(y, screen.y + (screen.height - 800) / 2);

  // Never smaller than the minimum: a smaller request ends at exactly the minimum; larger is fine.
  gtk_window_resize(w, 400, 300);
  ASSERT_TRUE(pump_until([&] { return f.sizes.back() == std::make_pair(900, 600); })) << f.sizes.back().first;
  EXPECT_EQ(f.size(), std::make_pair(900, 600));
  gtk_window_resize(w, 1500, 1000);
  ASSERT_TRUE(pump_until([&] { return f.sizes.back() == std::make_pair(1500, 1000); })) << f.sizes.back().first;
}

TEST(DISABLED_NativeWindowChild, ACloseRequestOnlyHidesTheWindow) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  WindowFixture f;
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(f.window.widget()); }));
  // The desktop's close (the frame's button, Alt+F4) and the page's close command.
  gtk_window_close(GTK_WINDOW(f.window.widget()));
  // gtk_window_close only queues the request, so the loop has to run before the result can be
  // seen.
  pump_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(f.window.exists());
  EXPECT_FALSE(f.window.is_visible());
  ASSERT_TRUE(f.window.show());
  EXPECT_TRUE(f.window.is_visible());
  ASSERT_TRUE(f.window.close());
  EXPECT_FALSE(f.window.is_visible());
  EXPECT_TRUE(f.window.exists());

  ASSERT_TRUE(f.window.set_always_on_top(true));
  EXPECT_TRUE(f.window.is_always_on_top());
  // Dragging with no button held does nothing, and fails nothing.
  EXPECT_TRUE(f.window.start_dragging());

  // Unlike close(), this ends the window for good: later calls return an error or false.
  f.window.destroy();
  EXPECT_FALSE(f.window.exists());
  EXPECT_EQ(f.window.show().error().text(), "窗口不存在");
  EXPECT_FALSE(f.window.is_visible());
}

// A window that waits for its page shows at reveal(), unless it was shown or hidden before: a
// start minimised to the tray stays hidden when the page has loaded.
TEST(DISABLED_NativeWindowChild, AWindowWaitingForItsPageShowsAtRevealOnly) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::vector<std::uint8_t> pixels(32 * 32 * 4, 0x80);
  enum class Before { Nothing, Hide, Show };
  for (Before before : {Before::Nothing, Before::Hide, Before::Show}) {
    SCOPED_TRACE(static_cast<int>(before));
    NativeWindow window;
    window.create(main_window(), config::Icon{32, 32, pixels}, WEBKIT_WEB_VIEW(webkit_web_view_new()),
                  /*after_reveal=*/true);
    // That a window does not appear can only be seen by waiting a fixed time; there is no event to
    // wait for.
    pump_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(gtk_widget_get_mapped(window.widget()));
    EXPECT_FALSE(window.is_visible());
    if (before == Before::Hide) {
      ASSERT_TRUE(window.hide());
    }
    if (before == Before::Show) {
      ASSERT_TRUE(window.show());
      ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window.widget()); }));
      ASSERT_TRUE(window.hide());  // the user's choice after the show stands at reveal()
    }
    window.reveal();
    if (before == Before::Nothing) {
      EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window.widget()); }));
    } else {
      pump_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(window.is_visible());
    }
  }
}

TEST(NativeWindow, UnderAVirtualDisplay) {
  EXPECT_TRUE(testing::passes_on_virtual_display("DISABLED_NativeWindowChild.*"));
}

}  // namespace
}  // namespace lorewell::shell::native
