/*
 * Checks what on_second_instance does with the arguments and directory of a second launch: the
 * window is brought back first, then a Markdown path, if one was given, is emitted to the page.
 * The fake window and the fake event service write to one shared journal, so a single comparison
 * covers both the calls and their order. Tests that call it repeatedly clear the journal in
 * between.
 */
#include <gtest/gtest.h>

#include "shell/core/second_launch.hpp"
#include "tray/tray_fakes.hpp"
#include "util/log.hpp"

namespace lorewell::shell {
namespace {

using tray::testing::FakeWindow;
using tray::testing::Journal;
using tray::testing::JournalEvents;

class SecondLaunch : public ::testing::Test {
 protected:
  SecondLaunch() {
    AppHandle::Services services;
    services.events = std::make_shared<JournalEvents>(journal);
    app = AppHandle(std::move(services));
  }
  // Declared first because members are built in declaration order, and both the window's
  // initializer and the constructor body use it.
  Journal journal;
  FakeWindow window{journal};
  AppHandle app;
};

TEST_F(SecondLaunch, RestoresTheWindowBeforeHandingOverTheFile) {
  log::ScopedCapture capture;
  window.minimized = true;
  window.visible = false;
  // The flag is passed over, the upper-case extension still counts as Markdown, and an absolute
  // path ignores "/elsewhere".
  std::vector<std::string> args = {"lorewell", "--flag", "/docs/Plan.MD"};
  on_second_instance(app, &window, args, "/elsewhere");
  EXPECT_EQ(journal, (Journal{"unminimize", "show", "set_focus", R"(emit open-md-file "/docs/Plan.MD")"}));
  EXPECT_EQ(capture->messages("lorewell_lib"),
            (std::vector<std::string>{"[single-instance] 新实例传入 md: /docs/Plan.MD"}));
}

TEST_F(SecondLaunch, ARelativePathIsResolvedAgainstTheSecondLaunchsDirectory) {
  struct {
    std::string arg, cwd, emitted;
  } cases[] = {
      {"Plan.md", "/home/u/docs", "/home/u/docs/Plan.md"},
      {"./sub/../Plan.md", "/home/u/docs", "/home/u/docs/Plan.md"},
      {"../Plan.md", "/home/u/docs", "/home/u/Plan.md"},
      {"/abs/Plan.md", "/home/u/docs", "/abs/Plan.md"},
      // Without a usable directory the path goes on unchanged.
      {"Plan.md", "", "Plan.md"},
      {"Plan.md", "relative/dir", "Plan.md"},
  };
  for (const auto& c : cases) {
    journal.clear();
    std::vector<std::string> args = {"lorewell", c.arg};
    on_second_instance(app, &window, args, c.cwd);
    ASSERT_FALSE(journal.empty());
    // Only the last entry matters here, since the window calls come before it. Dumping the path as
    // JSON adds the quotes the journal shows.
    EXPECT_EQ(journal.back(), "emit open-md-file " + Json(c.emitted).dump()) << c.arg << " in " << c.cwd;
  }
}

TEST_F(SecondLaunch, WithoutAMarkdownFileOnlyTheWindowComesBack) {
  for (std::vector<std::string> args : {std::vector<std::string>{"lorewell"}, {"lorewell", "a.txt"}}) {
    journal.clear();
    on_second_instance(app, &window, args, "/tmp");
    EXPECT_EQ(journal, (Journal{"unminimize", "show", "set_focus"}));
  }
  journal.clear();
  std::vector<std::string> args = {"lorewell", "a.md"};
  on_second_instance(app, nullptr, args, "/tmp");  // no window: the file still reaches the page
  EXPECT_EQ(journal, (Journal{R"(emit open-md-file "/tmp/a.md")"}));
}

}  // namespace
}  // namespace lorewell::shell
