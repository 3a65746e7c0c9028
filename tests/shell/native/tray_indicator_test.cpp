/*
 * Checks the GTK tray menu together with the tray logic behind it. A click activates a menu item,
 * the logic acts on a fake window and fake services, and their shared journal shows which calls
 * were made and in what order. Marks travel the other way, from the logic through ForwardMarks to
 * the menu's check items. The tests that build the menu need a display and run in a child process;
 * accelerator parsing and the missing icon are checked directly.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/native/child_test.hpp"
#include "shell/native/tray_indicator.hpp"
#include "shell/native/virtual_display.hpp"
#include "support/temp_dir.hpp"
#include "tray/tray_fakes.hpp"
#include "util/log.hpp"

namespace lorewell::shell::native {
namespace {

using tray::testing::FakeAutostart;
using tray::testing::FakeWindow;
using tray::testing::Journal;
using tray::testing::JournalEvents;

// The logic is made before the indicator that holds its marks.
struct ForwardMarks : tray::CheckMarks {
  // Null until Glue has its indicator, so the logic must not read or set a mark while
  // TrayIndicator::create runs.
  TrayIndicator* to = nullptr;
  tray::WindowResult<bool> checked(std::string_view id) override { return to->checked(id); }
  tray::WindowResult<> set_checked(std::string_view id, bool on) override { return to->set_checked(id, on); }
};

struct Glue {
  Glue() {
    AppHandle::Services services;
    services.events = std::make_shared<JournalEvents>(journal);
    // Set before the indicator is created, so that the menu's first autostart mark has a true
    // state to show.
    autostart.enabled = true;
    tray::TrayContext ctx;
    ctx.app = AppHandle(std::move(services));
    // The lambda and the pointers below refer to this object's own members, so a Glue must stay
    // where it was built.
    ctx.main_window = [this]() -> tray::MainWindow* { return &window; };
    ctx.marks = &marks;
    ctx.autostart = &autostart;
    logic = std::make_unique<tray::Tray>(std::move(ctx));
    auto made = TrayIndicator::create(*logic, config::Icon{32, 32, pixels}, dir.path() / "icons");
    if (!made) throw std::runtime_error(made.error().text());
    indicator = std::move(*made);
    marks.to = indicator.get();
  }
  // Activates the item as a user's choice does; a check item also flips its mark.
  void click(std::string_view id) { gtk_menu_item_activate(GTK_MENU_ITEM(indicator->item(id))); }
  bool mark(std::string_view id) { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(indicator->item(id))); }

  // The order matters: the fakes take the journal, the logic points to the marks and fakes, and
  // the indicator is made from the logic. Destruction runs in reverse, so the indicator goes
  // first.
  testing::TempDir dir;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(32 * 32 * 4, 0xff);
  Journal journal;
  FakeWindow window{journal};
  FakeAutostart autostart{journal};
  ForwardMarks marks;
  std::unique_ptr<tray::Tray> logic;
  std::unique_ptr<TrayIndicator> indicator;
};

TEST(DISABLED_TrayGlueChild, MenuFollowsTheTableAndForwardsChoices) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Glue glue;
  EXPECT_TRUE(std::filesystem::exists(glue.dir.path() / "icons" / "lorewell-tray.png"));

  // The built menu, top to bottom: labels, separators and the shown accelerators.
  GList* children = gtk_container_get_children(GTK_CONTAINER(glue.indicator->menu()));
  std::vector<std::string> built;
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    // Tested first, because a separator has no text or accelerator to read.
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      built.push_back("-");
      continue;
    }
    std::string text = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    guint key = 0;
    GdkModifierType mods{};
    // Read from the label inside the item, as that is what the user sees. A key of 0 means no
    // accelerator; otherwise its text follows a space, as in "全局搜索 Ctrl+K".
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(w))), &key, &mods);
    if (key) text += std::string(" ") + gtk_accelerator_get_label(key, mods);
    built.push_back(text);
  }
  // Frees only the list; the widgets still belong to the menu.
  g_list_free(children);
  EXPECT_EQ(built,
            (std::vector<std::string>{"新建笔记 Ctrl+N", "打开今日每日笔记", "全局搜索 Ctrl+K", "-", "立即同步到云端",
                                      "-", "窗口置顶", "开机自启", "检查更新…", "-", "显示窗口", "退出"}));
  EXPECT_FALSE(glue.mark("always-on-top"));
  EXPECT_TRUE(glue.mark("autostart"));  // from the service

  glue.click("open-search");
  EXPECT_EQ(glue.journal, (Journal{"unminimize", "show", "set_focus", "emit tray:open-search null"}));
}

TEST(DISABLED_TrayGlueChild, MarksSetByTheProgramAreNotClicks) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  log::ScopedCapture capture;
  Glue glue;
  // A refused pin: the mark goes back without the revert counting as a second click.
  glue.window.failing = {"set_always_on_top"};
  glue.click("always-on-top");
  EXPECT_FALSE(glue.mark("always-on-top"));
  EXPECT_TRUE(glue.journal.empty());
  // One message means one attempt: had the revert counted as a click, the pin would have been
  // refused and logged twice.
  EXPECT_EQ(capture->messages(tray::kLogTarget).size(), 1u);

  glue.window.failing.clear();
  glue.click("always-on-top");
  EXPECT_TRUE(glue.mark("always-on-top"));
  EXPECT_EQ(glue.journal, (Journal{"set_always_on_top(true)", "emit native:always-on-top-changed true"}));

  // The page's switch only moves the mark.
  glue.journal.clear();
  // The mark goes from on to off, yet the empty journal shows that the window was not called and
  // no event was sent back.
  glue.logic->on_always_on_top_changed(Json(false));
  EXPECT_FALSE(glue.mark("always-on-top"));
  EXPECT_TRUE(glue.journal.empty());
}

TEST(TrayGlue, UnderAVirtualDisplay) { EXPECT_TRUE(testing::passes_on_virtual_display("DISABLED_TrayGlueChild.*")); }

TEST(TrayGlue, AcceleratorTexts) {
  struct {
    const char* text;
    bool ok;
    unsigned key, mods;
  } cases[] = {
      {"Ctrl+N", true, GDK_KEY_n, GDK_CONTROL_MASK},
      {"Ctrl+K", true, GDK_KEY_k, GDK_CONTROL_MASK},
      {"Ctrl+Shift+F", true, GDK_KEY_f, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Alt+F4", true, GDK_KEY_F4, GDK_MOD1_MASK},
      {"Hyper+N", false, 0, 0},
      {"Ctrl+", false, 0, 0},
      {"", false, 0, 0},
  };
  // Letters are expected as lower-case keys even with Shift, which appears only in the modifiers:
  // "Ctrl+Shift+F" gives GDK_KEY_f with both masks. For a refused text the outputs are not
  // checked.
  for (const auto& c : cases) {
    unsigned key = 0, mods = 0;
    EXPECT_EQ(parse_accelerator(c.text, &key, &mods), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(key, c.key) << c.text;
      EXPECT_EQ(mods, c.mods) << c.text;
    }
  }
}

TEST(TrayGlue, AMissingIconIsTheConfiguredError) {
  tray::Tray logic(tray::TrayContext{});
  testing::TempDir dir;
  // The size says 32x32 but there are no pixels. The error comes back as a value, without GTK
  // having been initialised here.
  auto made = TrayIndicator::create(logic, config::Icon{32, 32, {}}, dir.path());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "应用图标未配置");
}

}  // namespace
}  // namespace lorewell::shell::native
