/*
 * Drives XdgAutostart inside a temporary folder in place of the user's own: one full cycle of
 * enabling and disabling, then a folder that cannot be created.
 */
#include <gtest/gtest.h>

#include "shell/native/autostart.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace lorewell::shell::native {
namespace {

TEST(TrayAutostart, WritesAndRemovesTheLoginEntry) {
  testing::TempDir dir;
  testing::write_file(dir / "opt/lorewell/lorewell", "program");
  XdgAutostart autostart(dir / "autostart", dir / "opt/lorewell/lorewell");
  // The test never makes the autostart folder, so the query must answer false for a missing one,
  // and enable() has to create it.
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  auto text = files::read_regular_file(autostart.entry());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("--start-minimized"), std::string::npos);
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());  // already off
}

TEST(TrayAutostart, AFolderThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  // A regular file at the folder's path makes creating the folder fail.
  ASSERT_TRUE(files::write_file_atomic(dir / "autostart", "a file where the folder should be"));
  XdgAutostart autostart(dir / "autostart", dir / "opt/lorewell/lorewell");
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().text().starts_with("IO 错误: ")) << enabled.error().text();
}

}  // namespace
}  // namespace lorewell::shell::native
