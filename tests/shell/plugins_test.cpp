/*
 * Sends plugin commands to the shell as the page would, by name with JSON arguments, and checks
 * both the reply and what reached the desktop side. The main fixture records the addresses to be
 * launched instead of opening them and keeps autostart files in a temporary directory; dialog
 * answers are queued beforehand and window calls are read back afterwards. A derived fixture adds
 * a private bus on which a file manager may or may not be present. Exit and restart are tested on
 * a shell built by hand, whose loop is not yet running.
 */
#include <gtest/gtest.h>

#include "shell/core/launcher.hpp"
#include "shell/native/session_bus.hpp"
#include "shell_fixture.hpp"
#include "util/files.hpp"

namespace lorewell::shell {
namespace {

namespace fs = std::filesystem;

class Plugins : public testing::ShellTest {
 protected:
  // Uses members of this class, so it can run only once the fixture is fully constructed; a call
  // from the base's constructor would not reach this override.
  void adjust(ShellOptions& o) override {
    // Nothing here creates the inner directory, so enabling autostart has to cope with its
    // absence.
    o.plugins.autostart_dir = autostart / "autostart";
    // The space makes the Exec line depend on correct quoting.
    o.plugins.executable = "/opt/Lorewell App/lorewell";
    o.plugins.launch_uri = [this](const std::string& uri) -> Result<void> {
      // Recorded before the failure is decided, so the list holds each attempt, including those
      // that end in an error.
      launched.push_back(uri);
      if (uri.find("fail") != std::string::npos) return std::unexpected(AppError::custom("no handler for it"));
      return {};
    };
  }
  testing::TempDir autostart;
  std::vector<std::string> launched;  // written on the loop thread, read after the call's reply
};

// Answers are used up in the order they were pushed, by open and save alike: five answers for six
// calls, which leaves the last call with none. Reordering the calls changes which answer each one
// gets.
TEST_F(Plugins, DialogAnswersInTheFormThePageReads) {
  dialogs.push(nullptr);
  dialogs.push("/home/u/a.md");
  dialogs.push(Json::array({"/home/u/a.md", "/home/u/b.md"}));
  dialogs.push("/home/u/one.pdf");
  dialogs.push("/home/u/export.zip");
  Json filters = Json::array({{{"name", "Markdown"}, {"extensions", {"md", "markdown"}}}});
  EXPECT_EQ(ok("plugin:dialog|open", {{"options", {{"multiple", true}, {"filters", filters}}}}), nullptr);
  EXPECT_EQ(ok("plugin:dialog|open", {{"options", {{"title", "选择"}}}}), "/home/u/a.md");
  EXPECT_EQ(ok("plugin:dialog|open", {{"options", {{"multiple", true}}}}),
            Json::array({"/home/u/a.md", "/home/u/b.md"}));
  // With multiple set, a single chosen path still comes back as an array of one, so the page can
  // treat every such answer as a list. A cancel stays null and does not become an empty array.
  EXPECT_EQ(ok("plugin:dialog|open", {{"options", {{"multiple", true}}}}), Json::array({"/home/u/one.pdf"}));
  EXPECT_EQ(ok("plugin:dialog|save", {{"options", {{"defaultPath", "lw.zip"}}}}), "/home/u/export.zip");
  EXPECT_EQ(ok("plugin:dialog|save", {{"options", Json::object()}}), nullptr);  // the queue is empty: a cancel

  auto opens = dialogs.open_calls();
  // Open and save calls are recorded apart, so the two saves do not count here.
  ASSERT_EQ(opens.size(), 4u);
  EXPECT_TRUE(opens[0].multiple);
  ASSERT_EQ(opens[0].filters.size(), 1u);
  EXPECT_EQ(opens[0].filters[0].name, "Markdown");
  EXPECT_EQ(opens[0].filters[0].extensions, (std::vector<std::string>{"md", "markdown"}));
  EXPECT_EQ(opens[1].title, "选择");
  EXPECT_EQ(dialogs.save_calls()[0].default_path, "lw.zip");
}

TEST_F(Plugins, OpenerKeepsToItsScopes) {
  testing::TempDir home;
  fs::create_directories(home / "My Notes");
  // The space and the '#' are there for the address built from the path: unescaped, '#' would
  // begin a fragment and cut the file name short.
  const std::string doc = (home / "My Notes" / "a#1.md").string();
  // The file has to exist, because the opener refuses a path with nothing behind it.
  ASSERT_TRUE(files::write_file_atomic(doc, "# a"));
  struct {
    const char* cmd;
    Json args;
    std::string error;  // empty: opened
  } cases[] = {
      {"plugin:opener|open_url", {{"url", "https://example.com/docs?a=1"}}, ""},
      {"plugin:opener|open_url", {{"url", "mailto:me@example.com"}}, ""},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {"plugin:opener|open_url",
       {{"url", "https://example.com"}, {"with", "/bin/sh"}},
       "Not allowed to open url https://example.com"},
      {"plugin:opener|open_url", {{"url", "https://fail.example.com"}}, "no handler for it"},
      {"plugin:opener|open_path", {{"path", doc}}, ""},
      {"plugin:opener|open_path", {{"path", "/tmp/x"}, {"with", "xterm"}}, "Not allowed to open path /tmp/x"},
      {"plugin:opener|open_path", {{"path", "relative.md"}}, "The pathname “relative.md” is not an absolute path"},
  };
  for (const auto& c : cases) {
    auto a = invoke(c.cmd, c.args);
    EXPECT_EQ(a.ok, c.error.empty()) << c.args.dump() << " -> " << a.value.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(a.error(), c.error) << c.args.dump();
    }
  }
  // Only calls that passed the checks got here: the two good addresses, the one whose launch
  // failed, and the document as a file address with %20 for the space and %23 for '#'. Naming a
  // program in "with" is refused even for an address that is otherwise allowed.
  EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/docs?a=1", "mailto:me@example.com",
                                                "https://fail.example.com",
                                                "file://" + home.path().string() + "/My%20Notes/a%231.md"}));
}

// Opening a path hands it to its type's handler: a program, script or launcher would run.
TEST_F(Plugins, OpenerOpensFoldersAndDocumentsButNoPrograms) {
  testing::TempDir home;
  const fs::path folder = home / "Projects";
  fs::create_directories(folder);
  // Writes a file and returns its path. The extra permissions are added to those the file already
  // has, so the default of none leaves them unchanged.
  auto put = [&](const char* name, std::string_view text, fs::perms extra = fs::perms::none) {
    const fs::path p = home / name;
    EXPECT_TRUE(files::write_file_atomic(p, text));
    fs::permissions(p, extra, fs::perm_options::add);
    return p.string();
  };
  const std::string doc = put("plan.txt", "plain words\n");
  const std::string script = put("run.sh", "#!/bin/sh\necho hi\n", fs::perms::owner_exec);
  // The same script without the execute bit; it is refused as well, so the decision cannot rest on
  // permissions alone.
  const std::string plain_script = put("tool.sh", "#!/bin/sh\necho hi\n");
  const std::string launcher = put("app.desktop", "[Desktop Entry]\nType=Application\nExec=xterm\n");
  std::string header(64, '\0');  // an x86-64 executable's header, without the execute bit
  // The literal is split because a hex escape takes in every hex digit after it, and the E of ELF
  // is one. Seven bytes replace seven, so the header keeps its length of 64.
  header.replace(0, 7,
                 "\x7f"
                 "ELF\x02\x01\x01");
  // This and the next assignment set the low bytes of two-byte little-endian fields, the file type
  // and the machine; the high bytes are zero from the fill.
  header[16] = 2;
  header[18] = 0x3e;
  const std::string elf = put("prog", header);
  struct {
    std::string path;
    bool opens;
  } cases[] = {
      {folder.string(), true},
      {doc, true},
      {script, false},
      {plain_script, false},
      {launcher, false},
      {elf, false},
      {(home / "missing.md").string(), false},
      {"/dev/null", false},
  };
  for (const auto& c : cases) {
    auto a = invoke("plugin:opener|open_path", {{"path", c.path}});
    EXPECT_EQ(a.ok, c.opens) << c.path << " -> " << a.value.dump();
  }
  // The folder and the text document. The refusals, among them the missing file and the device,
  // all came before the launcher was asked.
  EXPECT_EQ(launched.size(), 2u);
}

// The opener's reveal asks the file manager over the bus; with none there it opens the folder.
class Reveal : public Plugins {
 protected:
  void adjust(ShellOptions& o) override {
    // Keeps the launch recorder and the autostart directory; without this call the fallback below
    // would not show up in the recorded list.
    Plugins::adjust(o);
    o.plugins.file_manager_bus = bus.address();
  }
  testing::PrivateBus bus;
};

TEST_F(Reveal, ShowsTheItemInTheFileManagerElseOpensItsFolder) {
  fs::create_directories(dir / "pdfs");
  const std::string pdf = (dir / "pdfs" / "a b.pdf").string();
  ASSERT_TRUE(files::write_file_atomic(pdf, "%PDF"));
  const std::string uri = "file://" + (dir / "pdfs").string() + "/a%20b.pdf";
  {
    // Lives only as long as this block. When it ends, the file manager is gone from the bus, and
    // the same request has to take the fallback.
    testing::FakeFileManager manager(bus.address());
    EXPECT_EQ(ok("plugin:opener|reveal_item_in_dir", {{"paths", {pdf}}}), nullptr);
    EXPECT_EQ(manager.shown(), std::vector<std::string>{uri});
    EXPECT_TRUE(launched.empty());
  }
  // The item is given as a single "path" this time, which is accepted like the "paths" list above.
  EXPECT_EQ(ok("plugin:opener|reveal_item_in_dir", {{"path", pdf}}), nullptr);
  // The fallback opens the folder that holds the file and not the file itself.
  EXPECT_EQ(launched, std::vector<std::string>{"file://" + (dir / "pdfs").string()});

  struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"paths", {"relative.pdf"}}}, "The pathname “relative.pdf” is not an absolute path"},
      {{{"paths", {(dir / "missing.pdf").string()}}}, "Path " + (dir / "missing.pdf").string() + " does not exist"},
      {{{"paths", Json::array()}}, "no path to reveal"},
  };
  for (const auto& r : refused) EXPECT_EQ(fails("plugin:opener|reveal_item_in_dir", r.args), r.error) << r.args.dump();
}

TEST_F(Plugins, AutostartWritesAnXdgEntry) {
  const fs::path entry = autostart / "autostart" / "lorewell.desktop";
  EXPECT_EQ(ok("plugin:autostart|is_enabled"), false);
  ok("plugin:autostart|enable");
  EXPECT_EQ(ok("plugin:autostart|is_enabled"), true);
  // Compared as a whole, so the order of the keys and the final newline count too. The quotes
  // enclose the program's path only; the option stays outside as an argument of its own.
  auto text = files::read_regular_file(entry);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nName=Lorewell\nExec=\"/opt/Lorewell App/lorewell\" --start-minimized\n"
            "Icon=com.fenmore.lw\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  ok("plugin:autostart|disable");
  EXPECT_EQ(ok("plugin:autostart|is_enabled"), false);
  ok("plugin:autostart|disable");  // already off
}

// Two rounds of escaping apply. Inside the quotes a backslash goes before a quote, backtick,
// dollar sign or backslash, and then each backslash is doubled for the file format: '$' becomes \$
// and then \\$, and one backslash ends up as four. A percent sign is doubled because it would
// otherwise begin a field code.
TEST(AutostartEntry, ExecLineQuotesReservedCharacters) {
  struct {
    const char* exe;
    const char* exec;
  } cases[] = {
      {"/usr/bin/lorewell", R"(Exec="/usr/bin/lorewell" --start-minimized)"},
      {"/home/a b/$HOME`x`/lw", R"(Exec="/home/a b/\\$HOME\\`x\\`/lw" --start-minimized)"},
      {"/x/50%/lw\"q", R"(Exec="/x/50%%/lw\\"q" --start-minimized)"},
      {"/x/back\\slash", R"(Exec="/x/back\\\\slash" --start-minimized)"},
  };
  for (const auto& c : cases) {
    std::string entry = autostart_entry(c.exe);
    // The added newline makes the match reach the end of the line, so nothing may follow the
    // option.
    EXPECT_NE(entry.find(std::string(c.exec) + "\n"), std::string::npos) << entry;
  }
}

TEST_F(Plugins, WindowOperationsOfTheTitleBar) {
  ok("plugin:window|minimize", {{"label", "main"}});
  ok("plugin:window|toggle_maximize", {{"label", "main"}});
  // True because of the toggle just before it; the order of these calls matters.
  EXPECT_EQ(ok("plugin:window|is_maximized", {{"label", "main"}}), true);
  ok("plugin:window|start_dragging", {{"label", "main"}});
  ok("plugin:window|set_always_on_top", {{"label", "main"}, {"value", true}});
  EXPECT_EQ(ok("plugin:window|is_always_on_top"), true);  // the label defaults to the page's own window
  ok("plugin:window|close", {{"label", "main"}});
  // Questions about the window's state are not recorded, only the operations that act on it.
  EXPECT_EQ(window.calls(), (std::vector<std::string>{"minimize", "toggle_maximize", "start_dragging",
                                                      "set_always_on_top(true)", "close"}));
  EXPECT_EQ(fails("plugin:window|minimize", {{"label", "other"}}), "window not found: other");
  // A string is not converted to a boolean: the argument is refused with its type named.
  EXPECT_EQ(fails("plugin:window|set_always_on_top", {{"label", "main"}, {"value", "yes"}}),
            "invalid args `value` for command `plugin:window|set_always_on_top`: invalid type: string \"yes\", "
            "expected a boolean");
}

// Exit and restart end the main loop; nothing iterates this one, so the calls are handed over on
// the test's thread.
TEST(ProcessPlugin, ExitAndRestartEndTheLoop) {
  auto cfg = config::build_generated_context();
  ASSERT_TRUE(cfg);
  struct {
    const char* message;
    Ending ending;
    int code;
  } cases[] = {
      {R"({"kind":"invoke","id":1,"cmd":"plugin:process|exit","args":{"code":3}})", Ending::Exit, 3},
      {R"({"kind":"invoke","id":1,"cmd":"plugin:process|restart","args":{}})", Ending::Restart, 0},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // A context of its own for each round, so a quit left over from one case cannot end the next.
    GMainContext* context = g_main_context_new();
    MainLoop loop(context);
    // Gives up the test's own reference, so the loop must hold one from its constructor on.
    g_main_context_unref(context);
    ShellOptions o;
    // The shell gets plain pointers to the configuration and the loop. Both are declared before it
    // and so are destroyed after it.
    o.config = &*cfg;
    o.loop = &loop;
    o.data_dir = dir.path();
    Shell shell(std::move(o));
    auto session = shell.open_session("main", [](const std::string&) {});
    shell.handle_message(session, c.message);
    EXPECT_EQ(shell.ending(), c.ending) << c.message;
    EXPECT_TRUE(loop.quit_requested());
    // The quit was requested before the loop began, so running it only hands back the code: 3 as
    // sent with exit, 0 for restart. Since a plain exit could also give 0, the ending checked
    // above is what tells a restart apart.
    EXPECT_EQ(loop.run(), c.code);  // returns at once
  }
}

}  // namespace
}  // namespace lorewell::shell
