#include <gtest/gtest.h>

#include "database/schema.hpp"
#include "support/temp_dir.hpp"

namespace lorewell::database {
namespace {

std::vector<std::string> stat_tables(sqlite::Connection& conn) {
  return *conn.query_list("SELECT tbl FROM sqlite_stat1 ORDER BY tbl",
                          [](const sqlite::Row& r) { return r.get<std::string>(0); });
}

// The statistics that the migrations' ANALYZE takes of the empty full-text tables would steer
// the index's own statements to full scans later; opening the database drops them.
TEST(IndexStats, OpeningDropsTheFullTextTablesStatistics) {
  testing::TempDir dir;
  {
    auto conn = open_app_database(dir.path());
    ASSERT_TRUE(conn);
    auto tables = stat_tables(*conn);
    for (const auto& t : tables) EXPECT_FALSE(t.starts_with("notes_fts")) << t;
    // As a database migrated by an earlier build holds them.
    ASSERT_TRUE(
        conn->execute_batch("INSERT INTO sqlite_stat1 VALUES ('notes_fts_data', NULL, '2'), "
                            "('notes_fts_config', 'notes_fts_config', '1 1'), ('app_config', 'x', '3 1')"));
  }
  auto conn = open_app_database(dir.path());
  ASSERT_TRUE(conn);
  auto tables = stat_tables(*conn);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "app_config"), 2);
  for (const auto& t : tables) EXPECT_FALSE(t.starts_with("notes_fts")) << t;
}

}  // namespace
}  // namespace lorewell::database
