/*
 * Drives the settings store through the shell's named commands with JSON arguments and compares
 * the replies with the file on disk. A load returns a numeric id that later calls pass back, and
 * stores loaded from one file share their contents. Changes are made in memory and a save writes
 * them out, so most tests turn on which side wins when memory and file differ. A get answers with
 * a pair, the value and whether the key exists.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell_fixture.hpp"
#include "util/files.hpp"

namespace lorewell::shell {
namespace {

namespace fs = std::filesystem;

// A failed read becomes a marker text, so a comparison fails with something readable instead of
// ending the test.
std::string read(const fs::path& p) {
  auto r = files::read_regular_file(p);
  return r ? *r : std::string("<missing>");
}

class StorePlugin : public testing::ShellTest {
 protected:
  // Every load may give a new id, even for a file already loaded, so callers keep the one they
  // were given.
  std::int64_t load(const std::string& path = "settings.json") {
    return ok("plugin:store|load", {{"path", path}}).get<std::int64_t>();
  }
  // The page's write of its four settings, as one burst.
  void write_settings(std::int64_t rid, const Json& values) {
    // Keys are set in the order the object holds them, and the keys check after the restart
    // expects that order back.
    for (auto& [k, v] : values.items()) ok("plugin:store|set", {{"rid", rid}, {"key", k}, {"value", v}});
    ok("plugin:store|save", {{"rid", rid}});
  }
};

TEST_F(StorePlugin, SettingsSurviveARestart) {
  std::int64_t rid = load();
  // The false marks a key that is absent. A key stored as null answers [null, true] instead.
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "lightTheme"}}), Json::array({nullptr, false}));
  Json settings = {
      {"lightTheme", "light-warm"}, {"darkTheme", "dark-mocha"}, {"themeCategory", "dark"}, {"alwaysOnTop", true}};
  write_settings(rid, settings);
  // The parsed values are compared, so the file's spacing does not matter.
  EXPECT_EQ(json::parse(read(dir / "settings.json"), INT_MAX).value(), settings);
  // Owner read and write only, which is mode 0600.
  EXPECT_EQ(fs::status(dir / "settings.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A new process reads the file back.
  stop_shell();
  start_shell();
  // The old id came from the shell that was stopped, so the file is loaded again for a new one.
  rid = load();
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "themeCategory"}}), Json::array({"dark", true}));
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "alwaysOnTop"}}), Json::array({true, true}));
  EXPECT_EQ(ok("plugin:store|keys", {{"rid", rid}}),
            Json::array({"lightTheme", "darkTheme", "themeCategory", "alwaysOnTop"}));
  EXPECT_EQ(ok("plugin:store|length", {{"rid", rid}}), 4);
  // Only the four settings are there: no temporary file is left beside them.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().find("settings") != std::string::npos) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(StorePlugin, LoadPicksUpAFileReplacedOnDiskButKeepsUnsavedChanges) {
  std::int64_t rid = load();
  write_settings(rid, {{"lightTheme", "light-glass"}});
  // A snapshot import replaces the file under the store.
  ASSERT_TRUE(files::write_file_atomic(dir / "settings.json", R"({"lightTheme":"light-warm"})"));
  // Nothing was unsaved at this point, so loading takes the new file: light-glass in memory gives
  // way to light-warm.
  rid = load();
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "lightTheme"}}), Json::array({"light-warm", true}));
  // With a change not yet saved, loading again keeps the memory.
  ok("plugin:store|set", {{"rid", rid}, {"key", "darkTheme"}, {"value", "dark-starry"}});
  // The disk now says "other" while darkTheme is still unsaved. Loading must keep light-warm, or
  // the pending change would be lost.
  ASSERT_TRUE(files::write_file_atomic(dir / "settings.json", R"({"lightTheme":"other"})"));
  rid = load();
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "lightTheme"}}), Json::array({"light-warm", true}));
  // An explicit reload gives up the unsaved darkTheme and takes the file as it is.
  ok("plugin:store|reload", {{"rid", rid}});
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "lightTheme"}}), Json::array({"other", true}));
}

TEST_F(StorePlugin, AFileTheBackEndReplacedIsReadAgainEvenWithUnsavedChanges) {
  std::int64_t rid = load();
  ok("plugin:store|set", {{"rid", rid}, {"key", "darkTheme"}, {"value", "dark-starry"}});
  ASSERT_TRUE(files::write_file_atomic(dir / "settings.json", R"({"lightTheme":"imported"})"));
  // Unlike a load, this call makes the file win over unsaved changes. The id obtained before stays
  // usable.
  shell->app().file_replaced(dir / "settings.json");
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "lightTheme"}}), Json::array({"imported", true}));
  // The next save writes the imported values, not the old ones.
  ok("plugin:store|set", {{"rid", rid}, {"key", "alwaysOnTop"}, {"value", true}});
  ok("plugin:store|save", {{"rid", rid}});
  // The darkTheme set before the replacement is absent, so the save did not bring back the
  // discarded change.
  EXPECT_EQ(json::parse(read(dir / "settings.json"), INT_MAX).value(),
            Json({{"lightTheme", "imported"}, {"alwaysOnTop", true}}));
  // A file no store holds is no concern.
  shell->app().file_replaced(dir / "other.json");
}

TEST_F(StorePlugin, EditingCalls) {
  std::int64_t rid = load();
  write_settings(rid, {{"a", 1}, {"b", {{"nested", true}}}});
  EXPECT_EQ(ok("plugin:store|has", {{"rid", rid}, {"key", "a"}}), true);
  EXPECT_EQ(ok("plugin:store|delete", {{"rid", rid}, {"key", "a"}}), true);
  // The second delete finds nothing to remove and answers false; it is not an error.
  EXPECT_EQ(ok("plugin:store|delete", {{"rid", rid}, {"key", "a"}}), false);
  EXPECT_EQ(ok("plugin:store|entries", {{"rid", rid}}), Json::parse(R"([["b",{"nested":true}]])"));
  EXPECT_EQ(ok("plugin:store|values", {{"rid", rid}}), Json::parse(R"([{"nested":true}])"));
  // A stored null still counts as a present key.
  ok("plugin:store|set", {{"rid", rid}, {"key", "n"}, {"value", nullptr}});
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "n"}}), Json::array({nullptr, true}));
  ok("plugin:store|clear", {{"rid", rid}});
  ok("plugin:store|save", {{"rid", rid}});
  // Saving a cleared store leaves an empty object in the file, so the file is neither removed nor
  // left with its former contents.
  EXPECT_EQ(read(dir / "settings.json"), "{}");
  // Two loads of one file share it.
  std::int64_t other = load();
  // The ids differ, yet a value set through one is visible through the other.
  EXPECT_NE(other, rid);
  ok("plugin:store|set", {{"rid", rid}, {"key", "shared"}, {"value", 1}});
  EXPECT_EQ(ok("plugin:store|get", {{"rid", other}, {"key", "shared"}}), Json::array({1, true}));
  EXPECT_EQ(ok("plugin:store|get_store", {{"path", "settings.json"}}).is_number_integer(), true);
  // Asking for a store that was never loaded answers null and not an error.
  EXPECT_EQ(ok("plugin:store|get_store", {{"path", "never-loaded.json"}}), nullptr);
}

TEST_F(StorePlugin, RefusedCalls) {
  // The directory has to exist so that "sub/.." really leads back to the data directory itself,
  // which is not accepted as a store file.
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "broken.json") << "{not json";
  std::ofstream(dir / "array.json") << "[1]";
  std::string outside = (dir.path().parent_path() / "elsewhere.json").string();
  // An empty error stands for the one case whose message ends in the JSON parser's own wording;
  // only its beginning is compared.
  struct {
    const char* cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:store|load",
       {{"path", "../elsewhere.json"}},
       "store path ../elsewhere.json is not inside the data directory"},
      {"plugin:store|load", {{"path", outside}}, "store path " + outside + " is not inside the data directory"},
      {"plugin:store|load", {{"path", ""}}, "store path  is not inside the data directory"},
      {"plugin:store|load", {{"path", "sub/.."}}, "store path sub/.. is not inside the data directory"},
      {"plugin:store|load",
       {},
       "invalid args `path` for command `plugin:store|load`: command plugin:store|load missing required key path"},
      {"plugin:store|get", {{"rid", 4242}, {"key", "a"}}, "store resource 4242 does not exist"},
      {"plugin:store|load", {{"path", "broken.json"}}, ""},
      {"plugin:store|load", {{"path", "array.json"}}, "JSON 解析错误: array.json: not a JSON object"},
  };
  for (const auto& c : cases) {
    std::string e = fails(c.cmd, c.args);
    if (!c.error.empty()) {
      EXPECT_EQ(e, c.error) << c.args.dump();
    } else {
      EXPECT_TRUE(e.starts_with("JSON 解析错误: broken.json: ")) << e;
    }
  }
  // A refused load never rewrites the file it could not read.
  EXPECT_EQ(read(dir / "broken.json"), "{not json");
  // The refused paths must not have created anything beside the data directory either.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "elsewhere.json"));
}

TEST_F(StorePlugin, LinkOutOfTheDataDirectoryIsRefused) {
  testing::TempDir other;
  std::ofstream(other / "victim.json") << "{}";
  // The name lies inside the data directory and the target holds a valid JSON object, so only
  // following the link can give a reason to refuse it.
  fs::create_symlink(other / "victim.json", dir / "settings.json");
  EXPECT_EQ(fails("plugin:store|load", {{"path", "settings.json"}}),
            "store path settings.json is not inside the data directory");
}

}  // namespace
}  // namespace lorewell::shell
