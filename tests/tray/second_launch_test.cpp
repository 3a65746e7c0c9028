/*
 * Checks what a second launch of the application does to the running one: which argument counts as
 * a Markdown file, how its path is resolved, and in what order the window and the page hear of it.
 * The fake window and the fake event sink write to one journal, so a single comparison covers both
 * the calls and their order.
 */
#include <gtest/gtest.h>

#include "tray/second_launch.hpp"
#include "tray/tray_fakes.hpp"
#include "util/log.hpp"

namespace lorewell::tray {
namespace {

using testing::FakeWindow;
using testing::Journal;
using testing::JournalEvents;

// Only the end of the name counts, in any letter case: "a.md.txt" and "md" are passed over, while
// a bare ".md" is taken. Arguments starting with "-" are skipped even when they end in ".md", and
// the first match wins over later ones.
TEST(MarkdownArgument, FirstNonOptionWithAMarkdownExtensionAsGiven) {
  struct {
    std::vector<std::string> args;
    std::optional<std::string> found;
  } cases[] = {
      {{"lorewell", "notes/Readme.MD"}, "notes/Readme.MD"},
      {{"lorewell", "-x", "a.md", "b.markdown"}, "a.md"},
      {{"lorewell", "--open", "a.txt"}, std::nullopt},
      {{"lorewell", "-a.md", "Plan.MarkDown"}, "Plan.MarkDown"},
      {{"lorewell", "a.md.txt", "md", ".md"}, ".md"},
      {{"/opt/notes.md"}, std::nullopt},  // the program path itself is never taken
      {{"lorewell", "笔记.MD"}, "笔记.MD"},
      {{"lorewell", "x.MAR\u212ADOWN"}, "x.MAR\u212ADOWN"},  // KELVIN SIGN lowercases to k
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_markdown_arg(c.args);
    // The guard is for the empty argument list, where back() would be undefined.
    EXPECT_EQ(found, c.found) << (c.args.empty() ? "" : c.args.back());
  }
}

class SecondLaunch : public ::testing::Test {
 protected:
  SecondLaunch() {
    AppHandle::Services services;
    services.events = std::make_shared<JournalEvents>(journal);
    app = AppHandle(std::move(services));
  }
  // Declared before `window`, which is constructed from it.
  Journal journal;
  FakeWindow window{journal};
  AppHandle app;
};

TEST_F(SecondLaunch, RestoresTheWindowBeforeHandingOverTheFile) {
  log::ScopedCapture capture;
  window.minimized = true;
  window.visible = false;
  std::vector<std::string> args = {"lorewell", "--flag", "/docs/Plan.MD"};
  on_second_instance(app, &window, args, "/elsewhere");
  // The window has to be back before the file is emitted; Journal equality also fails on any extra
  // or missing call.
  EXPECT_EQ(journal, (Journal{"unminimize", "show", "set_focus", R"(emit open-md-file "/docs/Plan.MD")"}));
  EXPECT_EQ(capture->messages("lorewell_lib"), (std::vector<std::string>{"[single-instance] 新实例传入 md: /docs/Plan.MD"}));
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
    // The cases share one fixture, so entries of the previous case must go first.
    journal.clear();
    std::vector<std::string> args = {"lorewell", c.arg};
    on_second_instance(app, &window, args, c.cwd);
    ASSERT_FALSE(journal.empty());
    // The payload is journaled as JSON, so the expected path is dumped the same way to get its
    // quotes and escapes.
    EXPECT_EQ(journal.back(), "emit open-md-file " + Json(c.emitted).dump()) << c.arg << " in " << c.cwd;
  }
}

TEST_F(SecondLaunch, WithoutAMarkdownFileOnlyTheWindowComesBack) {
  for (std::vector<std::string> args : {std::vector<std::string>{"lorewell"}, {"lorewell", "a.txt"}}) {
    journal.clear();
    on_second_instance(app, &window, args, "/tmp");
    // Exact equality shows that no open-md-file event was emitted, not even one with an empty
    // path.
    EXPECT_EQ(journal, (Journal{"unminimize", "show", "set_focus"}));
  }
  journal.clear();
  std::vector<std::string> args = {"lorewell", "a.md"};
  on_second_instance(app, nullptr, args, "/tmp");  // no window: the file still reaches the page
  EXPECT_EQ(journal, (Journal{R"(emit open-md-file "/tmp/a.md")"}));
}

}  // namespace
}  // namespace lorewell::tray
