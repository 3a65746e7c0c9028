#include <gtest/gtest.h>

#include "shell/native/child_test.hpp"
#include "shell/native/notifier.hpp"
#include "shell/native/session_bus.hpp"
#include "util/log.hpp"

namespace lorewell::shell::native {
namespace {

// Run in a child process whose session bus the parent chose.
TEST(DISABLED_NotifierChild, ShowsOneReminder) {
  log::ScopedCapture capture;
  DesktopNotifier notifier;
  std::vector<std::uint8_t> violet(32 * 32 * 4, 0x7c);
  notifier.set_icon({32, 32, violet});
  EXPECT_TRUE(notifier.notify("待办提醒：买菜", "18:00 到期"));
  EXPECT_TRUE(capture->messages("lorewell_lib").empty());
}

TEST(DISABLED_NotifierChild, LogsTheReminderWhenNoServiceAnswers) {
  log::ScopedCapture capture;
  DesktopNotifier notifier;
  // Only logged, which the caller hears as a failure with the reason.
  auto first = notifier.notify("待办提醒：买菜", "18:00 到期");
  ASSERT_FALSE(first);
  EXPECT_FALSE(first.error().text().empty());
  EXPECT_FALSE(notifier.notify("待办提醒：交房租", ""));
  auto lines = capture->messages("lorewell_lib");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("待办提醒：买菜 18:00 到期"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("待办提醒：交房租"), std::string::npos) << lines[1];
}

TEST(Notifier, ShowsThroughTheSessionsNotificationService) {
  testing::PrivateBus bus;
  testing::FakeNotificationService service(bus.address());
  auto child =
      testing::run_child_test("DISABLED_NotifierChild.ShowsOneReminder", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(child.passed()) << child.output;
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_name, "Lorewell");
  EXPECT_EQ(shown[0].summary, "待办提醒：买菜");
  EXPECT_EQ(shown[0].body, "18:00 到期");
  EXPECT_TRUE(shown[0].has_image);
  // The desktop entry's name and icon, as the window's.
  EXPECT_EQ(shown[0].app_icon, "com.fenmore.lw");
  EXPECT_EQ(shown[0].desktop_entry, "com.fenmore.lw");
}

TEST(Notifier, WithoutAServiceTheReminderIsOnlyLogged) {
  testing::PrivateBus bus;  // a bus on which nobody owns the notification name
  for (std::string address : {bus.address(), std::string("unix:path=/nonexistent/bus")}) {
    auto child = testing::run_child_test("DISABLED_NotifierChild.LogsTheReminderWhenNoServiceAnswers",
                                         {{"DBUS_SESSION_BUS_ADDRESS", address}}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_TRUE(child.passed()) << address << "\n" << child.output;
  }
}

}  // namespace
}  // namespace lorewell::shell::native
