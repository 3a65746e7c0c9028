/*
 * Exercises the commands that find, create and list daily notes, from the JSON arguments down to
 * the stored rows. Most tests create days through get_or_create_daily and then read them back with
 * get_daily or list_daily_dates. Where the commands cannot produce a state themselves, such as two
 * notes planted for one day or an unreadable row, the test writes it with SQL first.
 */
#include <gtest/gtest.h>

#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

class DailyCommands : public testing::CommandDriver {};

// A plain lookup of a missing day answers null and creates nothing. The second get_or_create_daily
// must return the very same note, and the total of 1 confirms that no other was added.
TEST_F(DailyCommands, GetOrCreateMakesTheDayOnce) {
  EXPECT_TRUE(ok("get_daily", R"({"date": "2024-05-01"})").is_null());
  Json note = ok("get_or_create_daily", R"({"date": "2024-05-01"})");
  EXPECT_EQ(note["title"], "2024-05-01 的日记");
  EXPECT_EQ(note["content"], "");
  EXPECT_TRUE(note["folder_id"].is_null());
  EXPECT_EQ(note["is_daily"], true);
  EXPECT_EQ(note["daily_date"], "2024-05-01");
  EXPECT_EQ(ok("get_or_create_daily", R"({"date": "2024-05-01"})"), note);
  EXPECT_EQ(ok("get_daily", R"({"date": "2024-05-01"})"), note);
  EXPECT_EQ(ok("list_notes", R"({"query": {}})")["total"], 1);
}

TEST_F(DailyCommands, TrashedDailyNotesDoNotCount) {
  Json first = ok("get_or_create_daily", R"({"date": "2024-05-02"})");
  // Doubled braces are literal in a fmt string, so id 7 would give {"id": 7}.
  ok("delete_note", fmt::format(R"({{"id": {}}})", first["id"].get<std::int64_t>()));
  EXPECT_TRUE(ok("get_daily", R"({"date": "2024-05-02"})").is_null());
  Json second = ok("get_or_create_daily", R"({"date": "2024-05-02"})");
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(ok("list_daily_dates", R"({"year": 2024, "month": 5})"), Json::parse(R"(["2024-05-02"])"));
  ok("restore_note", fmt::format(R"({{"id": {}}})", first["id"].get<std::int64_t>()));
  // Restoring the first note leaves two live notes for one day. The list has one entry per note,
  // not per distinct date, so the date appears twice.
  EXPECT_EQ(ok("list_daily_dates", R"({"year": 2024, "month": 5})"), Json::parse(R"(["2024-05-02", "2024-05-02"])"));
}

TEST_F(DailyCommands, DuplicatesOfADayGiveTheOldest) {
  // Inserted directly because get_or_create_daily would return the first note instead of adding a
  // second.
  exec(
      "INSERT INTO notes (title, is_daily, daily_date) VALUES ('first', 1, '2024-05-04'), ('second', 1, '2024-05-04')");
  // SQLite then hands back unordered rows last to first: only an explicit order finds the oldest.
  exec("PRAGMA reverse_unordered_selects = ON");
  for (const char* command : {"get_daily", "get_or_create_daily"})
    EXPECT_EQ(ok(command, R"({"date": "2024-05-04"})")["title"], "first") << command;
}

TEST_F(DailyCommands, AFailedReadBackStoresNothing) {
  // The trigger puts the lone byte ff, which is not valid UTF-8, into created_at. The insert
  // itself succeeds and the failure comes only when the new row is read back.
  exec(
      "CREATE TRIGGER spoil AFTER INSERT ON notes BEGIN UPDATE notes SET created_at = CAST(x'ff' AS TEXT) WHERE id = "
      "new.id; END;");
  EXPECT_TRUE(fails("get_or_create_daily", R"({"date": "2024-05-03"})").starts_with("数据库错误: "));
  exec("DROP TRIGGER spoil");
  // Null shows that the insert was undone along with the failed call.
  EXPECT_TRUE(ok("get_daily", R"({"date": "2024-05-03"})").is_null());
}

// The checks run in stages: the shape of the text, then each part as an integer, then the ranges.
// The é case passes the shape test, with its dashes at character positions 4 and 7, and fails only
// when é024 is read as a year.
TEST_F(DailyCommands, DateChecks) {
  struct {
    const char* date;
    const char* error;  // null: accepted
  } cases[] = {
      {"2024-02-31", nullptr},  // the calendar is not consulted
      {"0000-01-01", nullptr},
      {"2024-05-+1", nullptr},  // a sign is part of an integer
      {"2024-5-01", "日期格式必须为 YYYY-MM-DD"},
      {"2024/05/01", "日期格式必须为 YYYY-MM-DD"},
      {"2024-05-01x", "日期格式必须为 YYYY-MM-DD"},
      {"20240-3-05", "日期格式必须为 YYYY-MM-DD"},
      {"2024-05--1", "日期格式必须为 YYYY-MM-DD"},  // four pieces
      {"", "日期格式必须为 YYYY-MM-DD"},
      {"é024-05-1", "年份无效"},  // positions count characters, not bytes
      {"abcd-01-01", "年份无效"},
      {"2024-ab-01", "月份无效"},
      {"2024-01-x1", "日期无效"},
      {"2024-+-+01", "日期格式必须为 YYYY-MM-DD"},
      {"2024-++-01", "月份无效"},
      {"2024-13-01", "日期不合法"},
      {"2024-00-10", "日期不合法"},
      {"2024-01-00", "日期不合法"},
      {"2024-01-32", "日期不合法"},
  };
  for (const auto& c : cases) {
    // Both commands must apply the same checks. get_daily goes first, while an accepted day has no
    // note yet, and answers null without an error.
    for (const char* command : {"get_daily", "get_or_create_daily"}) {
      auto r = call(command, Json{{"date", c.date}}.dump());
      if (c.error) {
        EXPECT_EQ(r.error(), std::string("参数无效: ") + c.error) << command << " " << c.date;
      } else {
        EXPECT_TRUE(r.ok) << command << " " << c.date << " " << r.error();
      }
    }
  }
}

TEST_F(DailyCommands, ListDailyDatesOfOneMonth) {
  // Covers both ends of May, the days just outside it and the same month of another year. The
  // insertion order is mixed, so the newest-first result must come from sorting.
  for (const char* d : {"2024-05-01", "2024-05-31", "2024-04-30", "2024-06-01", "2024-05-02", "2023-05-15"})
    ok("get_or_create_daily", Json{{"date", d}}.dump());
  // A daily_date alone is not enough: without is_daily the row stays out of the list.
  exec("INSERT INTO notes (title, daily_date) VALUES ('not daily', '2024-05-20')");
  EXPECT_EQ(ok("list_daily_dates", R"({"year": 2024, "month": 5})"),
            Json::parse(R"(["2024-05-31", "2024-05-02", "2024-05-01"])"));
  EXPECT_EQ(ok("list_daily_dates", R"({"year": 2024, "month": 7})"), Json::array());
  // Listing has a year range that the date checks above lack, since 0000-01-01 is accepted there.
  // The last case is one past the i32 maximum, so the argument reader rejects it before the month
  // check can.
  struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"year": 1969, "month": 0})", "参数无效: 月份必须在 1-12 之间"},  // the month is checked first
      {R"({"year": 2024, "month": 13})", "参数无效: 月份必须在 1-12 之间"},
      {R"({"year": 1969, "month": 1})", "参数无效: 年份无效"},
      {R"({"year": 10000, "month": 1})", "参数无效: 年份无效"},
      {R"({"year": 2024, "month": 2147483648})",
       "invalid args `month` for command `list_daily_dates`: invalid value: integer `2147483648`, expected i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails("list_daily_dates", c.args), c.error) << c.args;
  // 1970 is the first accepted year, as 1969 fails above. A month without notes gives an empty
  // list, not an error.
  EXPECT_EQ(ok("list_daily_dates", R"({"year": 1970, "month": 12})"), Json::array());
}

}  // namespace
}  // namespace lorewell::commands
