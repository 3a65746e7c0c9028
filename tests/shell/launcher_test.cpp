/*
 * Checks how the path of a running program becomes something a user or the desktop can start
 * later: a stable path, a serve command and the Exec line of a login entry. Trees lays out an
 * installed program with its link, two programs without one and a build folder, and the tests pass
 * these paths in as the running program. The serve command also depends on PATH, which PathVar
 * replaces for the length of a case.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/core/launcher.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace lorewell::shell {
namespace {

namespace fs = std::filesystem;

// Install trees as the package and `make install` lay them out, and a build folder.
struct Trees {
  testing::TempDir root;
  fs::path installed = root / "usr/lib/lorewell/lorewell";  // with usr/bin/lorewell linking to it
  fs::path unlinked = root / "home/a/.local/lib/lorewell/lorewell";
  // The blank in "Lore well" makes serve_command quote the path.
  fs::path loose = root / "opt/Lore well/lorewell";
  fs::path built = root / "src/lorewell/build/release/lorewell";

  Trees() {
    for (const auto& p : {installed, unlinked, loose, built}) testing::write_file(p, "program");
    fs::create_directories(root / "usr/bin");
    // The target is relative to the link's own folder, so it leads from usr/bin to
    // usr/lib/lorewell/lorewell wherever root lies.
    fs::create_symlink("../lib/lorewell/lorewell", root / "usr/bin/lorewell");
    testing::write_file(built.parent_path() / "CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Release\n");
    for (const auto& p : {installed, unlinked, loose, built}) fs::permissions(p, fs::perms::owner_all);
  }
};

// Sets PATH for one test.
struct PathVar {
  // Read before the constructor body changes PATH, as members are initialised first.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit PathVar(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }
  ~PathVar() { ::setenv("PATH", saved.c_str(), 1); }
};

TEST(Launcher, TheInstalledProgramIsStartedByItsStablePath) {
  Trees t;
  // The link is given instead of the file it leads to; the two programs without a link keep their
  // own path.
  EXPECT_EQ(stable_program(t.installed).value(), t.root / "usr/bin/lorewell");
  EXPECT_EQ(stable_program(t.unlinked).value(), t.unlinked);
  EXPECT_EQ(stable_program(t.loose).value(), t.loose);
  auto built = stable_program(t.built);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().text().find("make install"), std::string::npos) << built.error().text();

  struct {
    std::string path_var;
    fs::path exe;
    std::string command;
  } cases[] = {
      {(t.root / "usr/bin").string() + ":/bin", t.installed, "lorewell --serve"},
      // Another lorewell comes first on PATH: the full path.
      {(t.root / "home/a/.local/lib/lorewell").string() + ":" + (t.root / "usr/bin").string(), t.installed,
       (t.root / "usr/bin/lorewell").string() + " --serve"},
      {"/bin", t.loose, "'" + t.loose.string() + "' --serve"},
      {(t.root / "src/lorewell/build/release").string(), t.built, "make run ARGS=--serve"},
  };
  for (const auto& c : cases) {
    // Restored at the end of each pass, so no case sees the PATH of the one before.
    PathVar path(c.path_var);
    EXPECT_EQ(serve_command(c.exe), c.command) << c.path_var;
  }
}

TEST(Launcher, LaunchAtLoginStartsTheInstalledProgram) {
  Trees t;
  LoginEntry entry(t.root / "autostart");
  ASSERT_TRUE(entry.enable(t.installed));
  auto text = files::read_regular_file(entry.path());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=\"" + (t.root / "usr/bin/lorewell").string() + "\" --start-minimized\n"),
            std::string::npos)
      << *text;
  // Removes the entry, so that is_enabled() below shows whether the refused enable() wrote one.
  ASSERT_TRUE(entry.disable());

  // Never a build folder: the entry would start a program that the next build or clean removes.
  auto refused = entry.enable(t.built);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("构建目录"), std::string::npos) << refused.error().text();
  EXPECT_EQ(entry.is_enabled(), false);
}

TEST(Launcher, AnEntryFromAnOlderPathIsRewritten) {
  Trees t;
  const std::string stable_exec = "Exec=\"" + (t.root / "usr/bin/lorewell").string() + "\" --start-minimized";
  const std::string old_entry =
      "[Desktop Entry]\nType=Application\nName=Lorewell\nExec=\"/home/a/src/lorewell/build/release/lorewell\" "
      "--start-minimized\nTerminal=false\nX-GNOME-Autostart-enabled=false\n";
  // Only the Exec line may change: an entry that was switched off stays off. From a build folder
  // even an old entry is left alone, as there is no stable path to put in.
  struct {
    const char* what;
    std::string before;  // empty: no entry
    fs::path exe;
    bool rewritten;
    std::string after;  // empty: no entry
  } cases[] = {
      {"older path", old_entry, t.installed, true,
       "[Desktop Entry]\nType=Application\nName=Lorewell\n" + stable_exec +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=false\n"},
      {"already right", autostart_entry(t.root / "usr/bin/lorewell"), t.installed, false,
       autostart_entry(t.root / "usr/bin/lorewell")},
      {"no entry", "", t.installed, false, ""},
      {"run from a build folder", old_entry, t.built, false, old_entry},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    LoginEntry entry(dir / "autostart");
    if (!c.before.empty()) testing::write_file(entry.path(), c.before);
    EXPECT_EQ(entry.refresh(c.exe), c.rewritten) << c.what;
    // A missing file reads as "", which stands for no entry, so refresh() must not create one.
    EXPECT_EQ(files::read_regular_file(entry.path()).value_or(""), c.after) << c.what;
  }
}

}  // namespace
}  // namespace lorewell::shell
