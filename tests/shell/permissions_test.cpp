/*
 * Pins which commands the page may call and how such a call is decided. The tests start at the
 * grant table, go on to the check of command, window and origin, and then to the scopes, where a
 * granted call is asked whether it permits a given argument. The pattern matcher is tested by
 * itself. The last test sends calls through a running shell and shows where the refusal text
 * reaches the page, and that a refused call never gets to the window.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/permissions.hpp"
#include "shell_fixture.hpp"

namespace lorewell::config {
namespace {

TEST(Permissions, GrantTableHoldsEachCommandWithItsEntries) {
  auto names = granted_commands();
  // A set drops repeats, so equal sizes mean that no command is listed twice.
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  // Exact totals make any change to the grants fail here until it is confirmed. A command can hold
  // several entries, hence 205 entries for 145 names.
  EXPECT_EQ(names.size(), 145u);
  std::size_t entries = 0;
  for (auto n : names) entries += grants_of(n).size();
  EXPECT_EQ(entries, 205u);

  struct {
    const char* command;
    std::size_t entries;
    // One element per entry, in table order; nullopt stands for an entry without a scope. Its
    // length must equal the count beside it, since the loop below indexes it by entry.
    std::vector<std::optional<int>> scopes;
  } cases[] = {
      {"plugin:opener|open_path", 1, {1}},
      {"plugin:opener|open_url", 2, {std::nullopt, 2}},
      {"plugin:menu|set_checked", 2, {std::nullopt, std::nullopt}},
      {"plugin:tray|set_tooltip", 2, {std::nullopt, std::nullopt}},
      {"plugin:window|is_maximized", 2, {std::nullopt, std::nullopt}},
      {"plugin:window|minimize", 1, {std::nullopt}},
      {"plugin:store|get", 1, {std::nullopt}},
  };
  for (const auto& c : cases) {
    auto g = grants_of(c.command);
    // Stops the test on a mismatch, which keeps the index into the expected scopes within range.
    ASSERT_EQ(g.size(), c.entries) << c.command;
    for (std::size_t i = 0; i < g.size(); ++i) {
      EXPECT_EQ(g[i].scope, c.scopes[i]) << c.command;
      EXPECT_EQ(g[i].window_pattern, "main");
      EXPECT_TRUE(g[i].local);
    }
  }
}

// Names are compared exactly: a trailing space, another letter case or a missing prefix is enough
// for a refusal. The window and the origin have to fit as well, so a granted command is still
// refused from "main2" or with local false.
TEST(Permissions, AllowedAndRefusedCalls) {
  struct {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:window|hide", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|set_always_on_top", "main", true, true},
      {"plugin:window|is_maximized", "main", true, true},
      {"plugin:store|load", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      {"plugin:autostart|is_enabled", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:app|version", "main", true, true},
      // Setting the title or the size was never granted.
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|show", "main", true, false},
      {"plugin:fs|read_file", "main", true, false},
      {"plugin:shell|execute", "main", true, false},
      // Close relatives of granted names.
      {"plugin:window|minimize ", "main", true, false},
      {"plugin:Window|minimize", "main", true, false},
      {"plugin:window", "main", true, false},
      {"window|minimize", "main", true, false},
      // Another window, or content that is not the embedded page, gets nothing.
      {"plugin:window|minimize", "settings", true, false},
      {"plugin:window|minimize", "main2", true, false},
      {"plugin:store|get", "main", false, false},
  };
  for (const auto& c : cases) {
    auto r = check_permission(c.command, c.window, c.local);
    EXPECT_EQ(r.has_value(), c.allowed) << c.command << " from " << c.window;
    // The error may be read only when the call was in fact refused; a wrongly allowed call is
    // already reported by the line above.
    if (!c.allowed && !r) {
      // The message repeats the command as it was sent, trailing space included.
      EXPECT_EQ(r.error().text(), fmt::format("Command {} not allowed by ACL", c.command));
    }
  }
}

TEST(Permissions, OpenerScopes) {
  // Being granted is only the first half for an opener command: the result carries the scopes,
  // which then decide on each argument.
  auto url = check_permission("plugin:opener|open_url", "main");
  auto path = check_permission("plugin:opener|open_path", "main");
  // Both results are dereferenced below, so the test cannot go on without them.
  ASSERT_TRUE(url && path);
  struct {
    const char* value;
    bool allowed;
  } urls[] = {
      {"https://example.com/a/b?q=1", true},
      {"http://localhost:8080/x", true},
      {"mailto:someone@example.com", true},
      {"tel:+861234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"HTTPS://example.com", false},
      {"", false},
  };
  for (const auto& c : urls) EXPECT_EQ(url->permits("url", c.value), c.allowed) << c.value;
  // The scope lets relative paths through too, so it cannot be relied on to keep them out; the
  // opener command rejects them with an error of its own.
  for (const char* p : {"/home/u/notes/a.md", "relative/file.txt", "/"}) EXPECT_TRUE(path->permits("path", p)) << p;
  // Paths are a different key: a URL scope never allows a path and the other way round.
  EXPECT_FALSE(url->permits("path", "/etc/passwd"));
  EXPECT_TRUE(path->permits("url", "mailto:x"));  // the service-wide URL scope applies to every opener call
}

// The whole text has to match, not just its start. One star stops at a slash and two do not, and a
// star may match nothing, as in "mailto:". For "aXbYc" the stars of "a*b*c" take X and Y; "aXbY"
// fails for want of the final c.
TEST(Permissions, GlobMatching) {
  struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"ma?n", "main", true},
      {"http://*", "http://a.b", true},
      {"http://*", "http://a.b/c", false},
      {"http://**", "http://a.b/c/d", true},
      {"**", "", true},
      {"**", "/any/path", true},
      {"*", "a/b", false},
      {"mailto:*", "mailto:", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ShellPermissions : public testing::ShellTest {};

// The two error texts tell the steps apart: a plugin command without a grant ends with "not
// allowed by ACL", while one that is granted but has no implementation gets as far as "not found".
// An unknown command outside the plugins also gives "not found", as it skips the grants.
TEST_F(ShellPermissions, RouterAppliesTheGrants) {
  struct {
    const char* cmd;
    Json args;
    bool ok;
    std::string error;
  } cases[] = {
      {"plugin:window|set_title",
       {{"label", "main"}, {"value", "x"}},
       false,
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:nothing|here", {}, false, "Command plugin:nothing|here not allowed by ACL"},
      // Granted, but this shell does not carry it.
      {"plugin:menu|new", {}, false, "Command plugin:menu|new not found"},
      {"plugin:notification|notify", {}, false, "Command plugin:notification|notify not found"},
      {"plugin:store|reset", {{"rid", 1}}, false, "Command plugin:store|reset not found"},
      // Granted and carried.
      {"plugin:window|minimize", {{"label", "main"}}, true, ""},
      // The program's own commands are not subject to the grants.
      {"greet", {{"name", "a"}}, true, ""},
      {"no_such_command", {}, false, "Command no_such_command not found"},
  };
  for (auto& c : cases) {
    auto a = invoke(c.cmd, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.cmd << " -> " << a.value.dump();
    if (!c.ok) {
      EXPECT_EQ(a.error(), c.error);
    }
  }
  // The refused set_title left no trace, so the grants are applied before the window is touched.
  EXPECT_EQ(window.calls(), std::vector<std::string>{"minimize"});
}

}  // namespace
}  // namespace lorewell::config
