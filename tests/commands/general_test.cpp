#include <gtest/gtest.h>

#include "commands/sqlite_clock.hpp"
#include "support/command_driver.hpp"
#include "util/time.hpp"

namespace lorewell::commands {
namespace {

class GeneralCommands : public testing::CommandDriver {};

// SQLite's "now" pinned, in Asia/Shanghai, where the UTC date lags the local one until 08:00.
class PinnedGeneralCommands : public GeneralCommands {
 protected:
  testing::PinnedSqliteClock clock;
};

TEST_F(GeneralCommands, SystemInfoReportsTheBuildAndTheFolders) {
  Json info = ok("get_system_info");
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "appVersion", "dataDir", "imagesDir"}));
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["arch"], "x86_64");
  EXPECT_EQ(info["appVersion"], "1.0.0");
  EXPECT_EQ(info["dataDir"], dir.path().string());
  EXPECT_EQ(info["imagesDir"], (dir.path() / "lw_assets" / "images").string());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lw_assets"));  // nothing is created

  app.services().data_dir.clear();  // the directory could not be resolved
  info = ok("get_system_info");
  EXPECT_EQ(info["dataDir"], "unknown");
  EXPECT_EQ(info["imagesDir"], "unknown");
}

TEST_F(GeneralCommands, DashboardCountsLiveNotesAndEverythingElse) {
  EXPECT_EQ(ok("get_dashboard_stats"), Json::parse(R"({"total_notes": 0, "total_folders": 0, "total_tags": 0,
      "total_links": 0, "today_updated": 0, "total_words": 0})"));
  exec(R"(
    INSERT INTO folders (name) VALUES ('a'), ('b');
    INSERT INTO tags (name) VALUES ('t');
    INSERT INTO notes (id, title, content) VALUES (1, 'one', 'abc def'), (2, 'two', 'xyz'), (3, 'three', 'trashed words');
    INSERT INTO notes (id, title, content, updated_at) VALUES (4, 'old', 'qq', '2001-01-01 10:00:00');
    INSERT INTO note_links (source_id, target_id) VALUES (1, 3), (3, 2);
    UPDATE notes SET is_deleted = 1 WHERE id = 3;
  )");
  // The command takes its day from the process clock: the notes are dated that day, and a run that
  // crosses midnight is asked again.
  auto stats = [&] {
    for (;;) {
      std::string day = timeutil::format_local_time("%Y-%m-%d");
      exec(fmt::format("UPDATE notes SET updated_at = '{} 12:00:00' WHERE id IN (1, 2, 3)", day));
      Json got = ok("get_dashboard_stats");
      if (day == timeutil::format_local_time("%Y-%m-%d")) return got;
    }
  };
  EXPECT_EQ(stats(), Json::parse(R"({"total_notes": 3, "total_folders": 2, "total_tags": 1,
      "total_links": 2, "today_updated": 2, "total_words": 11})"));

  // A flag other than 0 and 1, as a library from elsewhere may hold, is not a live note; the
  // answer is the same without the extra indexes.
  exec("UPDATE notes SET is_deleted = 2 WHERE id = 2; UPDATE notes SET is_deleted = -1 WHERE id = 4;");
  const Json expected = Json::parse(R"({"total_notes": 1, "total_folders": 2, "total_tags": 1,
      "total_links": 2, "today_updated": 1, "total_words": 6})");
  EXPECT_EQ(stats(), expected);
  exec("DROP INDEX idx_notes_list_order; DROP INDEX idx_notes_live_word_count;");
  EXPECT_EQ(stats(), expected);
}

TEST_F(PinnedGeneralCommands, WritingTrendGroupsLiveNotesByDay) {
  // Local days, counted back from the 10th of March (the UTC date is still the 9th).
  testing::PinnedSqliteClock::set_local("2026-03-10 07:30:00");
  auto day = [](int ago) {
    switch (ago) {
      case 0:
        return std::string("2026-03-10");
      case 2:
        return std::string("2026-03-08");
      case 30:
        return std::string("2026-02-08");
      case 31:
        return std::string("2026-02-07");
    }
    ADD_FAILURE() << ago;
    return std::string();
  };
  exec(fmt::format(R"(
    INSERT INTO notes (title, content, updated_at) VALUES
      ('a', 'aaaa', '{0} 09:00:00'), ('b', 'bb', '{0} 23:59:59'), ('c', 'c', '{1} 00:00:00'),
      ('d', 'dd', '{2} 12:00:00'), ('e', 'eeeee', '{3} 12:00:00');
    INSERT INTO notes (title, content, updated_at, is_deleted) VALUES ('t', 'tttt', '{0} 10:00:00', 1);
  )",
                   day(0), day(30), day(31), day(2)));
  struct {
    const char* args;
    std::vector<std::tuple<std::string, int, int>> rows;
  } cases[] = {
      {"{}", {{day(30), 1, 1}, {day(2), 1, 5}, {day(0), 2, 6}}},  // 31 calendar days
      {R"({"days": null})", {{day(30), 1, 1}, {day(2), 1, 5}, {day(0), 2, 6}}},
      {R"({"days": 31})", {{day(31), 1, 2}, {day(30), 1, 1}, {day(2), 1, 5}, {day(0), 2, 6}}},
      {R"({"days": 0})", {{day(0), 2, 6}}},
      {R"({"days": -1})", {}},  // SQLite rejects the modifier
  };
  // The same answers from the index of changes and words, and without it.
  for (bool indexed : {true, false}) {
    if (!indexed) exec("DROP INDEX idx_notes_updated_words");
    for (const auto& c : cases) {
      Json trend = ok("get_writing_trend", c.args);
      Json expected = Json::array();
      for (const auto& [d, n, w] : c.rows) expected.push_back({{"date", d}, {"note_count", n}, {"word_count", w}});
      EXPECT_EQ(trend, expected) << c.args << (indexed ? "" : " without the index");
    }
  }
}

TEST_F(GeneralCommands, ConfigurationValues) {
  EXPECT_EQ(ok("get_all_config"), Json::parse(R"([{"key": "language", "value": "zh-CN"},
      {"key": "sidebar_collapsed", "value": "false"}, {"key": "theme", "value": "light"}])"));
  EXPECT_EQ(ok("get_config", R"({"key": "theme"})"), "light");
  EXPECT_EQ(fails("get_config", R"({"key": "Theme"})"), "未找到: 配置项 'Theme' 不存在");

  EXPECT_TRUE(ok("set_config", R"({"key": "start_minimized", "value": ""})").is_null());
  EXPECT_EQ(ok("get_config", R"({"key": "start_minimized"})"), "");
  ok("set_config", R"({"key": " ", "value": "blank key is allowed"})");
  EXPECT_EQ(fails("set_config", R"({"key": "", "value": "x"})"), "参数无效: 配置键不能为空");

  EXPECT_TRUE(ok("delete_config", R"({"key": "start_minimized"})").is_null());
  EXPECT_EQ(fails("delete_config", R"({"key": "start_minimized"})"), "未找到: 配置项 'start_minimized' 不存在");
  EXPECT_EQ(ok("get_all_config").size(), 4u);
  EXPECT_EQ(fails("set_config", R"({"key": "k"})"),
            "invalid args `value` for command `set_config`: command set_config missing required key value");
}

}  // namespace
}  // namespace lorewell::commands
