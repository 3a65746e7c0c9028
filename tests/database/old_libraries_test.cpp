// Libraries written by earlier releases, kept as SQL text in tests/fixtures/libraries (the DDL of
// those releases, step by step, then the user's data), are opened as the application opens one.
#include <gtest/gtest.h>

#include "database/rows.hpp"
#include "database/schema.hpp"
#include "support/source_paths.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace lorewell::database {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The pieces of one old file, in the order they were written.
std::string fixture(const std::vector<std::string>& pieces) {
  std::string sql;
  for (const auto& name : pieces) {
    std::string text = testing::read_file(testing::source_dir() / "tests/fixtures/libraries" / name);
    EXPECT_FALSE(text.empty()) << name;
    sql += text + "\n";
  }
  return sql;
}

std::vector<std::string> rows(sqlite::Connection& conn, const std::string& sql) {
  auto r = conn.query_list(sql, read_text_row);
  EXPECT_TRUE(r) << sql << ": " << r.error().message;
  return r ? *r : std::vector<std::string>{};
}

// Tables with their columns (name, type, NOT NULL, default without blanks, key position),
// indexes and triggers, as text.
std::vector<std::string> shape(sqlite::Connection& conn) {
  return rows(conn,
              "SELECT m.type || ' ' || m.name || ' ' || m.tbl_name || ' ' || ifnull((SELECT group_concat(p.name || ' ' "
              "|| p.type || ' ' || p.\"notnull\" || ' ' || replace(ifnull(p.dflt_value, ''), ' ', '') || ' ' || p.pk, "
              "';') FROM pragma_table_info(m.name) p), '') FROM sqlite_master m WHERE m.type IN ('table', 'index', "
              "'trigger') AND m.name NOT LIKE 'sqlite_autoindex%' ORDER BY m.type, m.name");
}

TEST(OldLibraries, OpenWithTheirDataAndTheCurrentSchema) {
  TempDir fresh_dir;
  auto fresh = open_app_database(fresh_dir.path());
  ASSERT_TRUE(fresh) << fresh.error().text();
  const auto want_shape = shape(*fresh);

  struct {
    std::vector<std::string> pieces;
    int version;
    // source_file_path and source_file_type of note 2 after opening.
    const char* source;
  } cases[] = {
      {{"schema-v3.sql", "library.sql"}, 3, "NULL|NULL"},
      {{"schema-v3.sql", "schema-v3-to-v8.sql", "library.sql", "v8-extra.sql"}, 8, "pdfs/2.pdf|pdf"},
      {{"schema-v3.sql", "schema-v3-to-v8.sql", "schema-v8-to-v12.sql", "library.sql", "v12-extra.sql"},
       12,
       "pdfs/2.pdf|pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    TempDir dir;
    {
      // Written with SQLite alone, as the earlier release left the file.
      auto raw = sqlite::Connection::open(dir / "app.db");
      ASSERT_TRUE(raw);
      auto written = raw->execute_batch(fixture(c.pieces));
      ASSERT_TRUE(written) << written.error().message;
      EXPECT_EQ(*schema::get_user_version(*raw), c.version);
    }
    log::ScopedCapture logs;
    auto opened = open_app_database(dir.path());
    ASSERT_TRUE(opened) << opened.error().text();
    auto& conn = *opened;
    EXPECT_EQ(*schema::get_user_version(conn), 15);
    EXPECT_EQ(shape(conn), want_shape);
    EXPECT_EQ(logs->messages(schema::kLogTarget).front(),
              "数据库迁移: v" + std::to_string(c.version) + " -> v" + std::to_string(c.version + 1) +
                  (c.version == 3   ? ""
                   : c.version == 8 ? " (pdf_path → source_file_path + source_file_type)"
                                    : " (notes 新增 content_html 备份字段)"))
        << "the first step run is the one after the file's version";

    // Notes kept, their HTML turned into Markdown with the HTML kept beside it, the index and the
    // word counts following the new text; nothing else about them changed.
    EXPECT_EQ(rows(conn,
                   "SELECT id || '|' || title || '|' || ifnull(folder_id, 'NULL') || '|' || is_daily || '|' || "
                   "ifnull(daily_date, 'NULL') || '|' || created_at || '|' || updated_at || '|' || is_pinned || "
                   "'|' || is_deleted || '|' || ifnull(deleted_at, 'NULL') FROM notes ORDER BY id"),
              (std::vector<std::string>{
                  "1|Plan|2|0|NULL|2024-01-02 09:10:00|2024-01-05 10:00:00|1|0|NULL",
                  "2|读书笔记|1|0|NULL|2024-01-03 21:00:00|2024-01-04 08:00:00|0|0|NULL",
                  "3|2024-01-04|NULL|1|2024-01-04|2024-01-04 07:00:00|2024-01-04 07:30:00|0|0|NULL",
                  "4|Old draft|3|0|NULL|2024-01-01 12:00:00|2024-01-01 12:00:00|0|1|2024-01-06 11:00:00",
                  "5|Empty|3|0|NULL|2024-01-06 12:00:00|2024-01-06 12:00:00|0|0|NULL",
              }));
    EXPECT_EQ(rows(conn, "SELECT content FROM notes ORDER BY id"),
              (std::vector<std::string>{"# Plan\n\nship the **garden** release\n\n- one\n- two",
                                        "长夜 *漫漫*, see [the page](https://example.com)", "daily `entry`",
                                        "thrown away", ""}));
    EXPECT_EQ(rows(conn, "SELECT count(*) || '' FROM notes WHERE content_html IS NULL OR content_html NOT LIKE '<%'"),
              std::vector<std::string>{"1"});  // the empty note only
    EXPECT_EQ(rows(conn, "SELECT content_html FROM notes WHERE id = 3"),
              std::vector<std::string>{"<p>daily <code>entry</code></p>"});
    EXPECT_EQ(rows(conn, "SELECT count(*) || '' FROM notes WHERE word_count != length(replace(content, ' ', ''))"),
              std::vector<std::string>{"0"});
    for (const auto& [query, ids] : std::vector<std::pair<std::string, std::string>>{
             {"garden", "1"}, {"漫漫", "2"}, {"strong", ""}, {"entry", "3"}, {"thrown", "4"}}) {
      EXPECT_EQ(
          rows(conn, "SELECT ifnull(group_concat(rowid), '') FROM notes_fts WHERE notes_fts MATCH '\"" + query + "\"'"),
          std::vector<std::string>{ids})
          << query;
    }
    EXPECT_EQ(rows(conn,
                   "SELECT ifnull(source_file_path, 'NULL') || '|' || ifnull(source_file_type, 'NULL') FROM notes "
                   "WHERE id = 2"),
              std::vector<std::string>{c.source});

    // Folders, tags, links and settings as they were.
    EXPECT_EQ(rows(conn,
                   "SELECT id || '|' || name || '|' || ifnull(parent_id, 'NULL') || '|' || sort_order FROM folders "
                   "ORDER BY id"),
              (std::vector<std::string>{"1|工作|NULL|0", "2|Projects|1|1", "3|Home|NULL|2"}));
    EXPECT_EQ(rows(conn, "SELECT name || '|' || ifnull(color, 'NULL') FROM tags ORDER BY id"),
              (std::vector<std::string>{"garden|#22aa44", "想法|NULL"}));
    EXPECT_EQ(rows(conn, "SELECT note_id || '-' || tag_id FROM note_tags ORDER BY note_id, tag_id"),
              (std::vector<std::string>{"1-1", "1-2", "2-2", "4-1"}));
    EXPECT_EQ(rows(conn,
                   "SELECT source_id || '>' || target_id || '|' || ifnull(context, 'NULL') FROM note_links ORDER "
                   "BY source_id"),
              (std::vector<std::string>{"1>2|see [[读书笔记]]", "2>1|NULL", "3>1|from the daily"}));
    EXPECT_EQ(rows(conn, "SELECT key || '=' || value FROM app_config WHERE key = 'theme'"),
              std::vector<std::string>{"theme=dark"});

    // One model and the four templates, whichever release added them. Templates the file held
    // stay as they were (they are not the seeds as this program stored them); seeded on opening,
    // they are Markdown.
    EXPECT_EQ(rows(conn, "SELECT count(*) || '' FROM ai_models"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows(conn, "SELECT name FROM note_templates ORDER BY id"),
              (std::vector<std::string>{"会议记录", "读书笔记", "周报", "项目文档"}));
    EXPECT_EQ(rows(conn, "SELECT count(*) || '' FROM note_templates WHERE content NOT LIKE '" +
                             std::string(c.version < 7 ? "## " : "<h2>") + "%'"),
              std::vector<std::string>{"0"});
    if (c.version == 12) {
      EXPECT_EQ(rows(conn,
                     "SELECT title || '|' || status || '|' || ifnull(due_date, 'NULL') || '|' || "
                     "ifnull(remind_before_minutes, 'NULL') || '|' || ifnull(reminded_at, 'NULL') FROM tasks "
                     "ORDER BY id"),
                (std::vector<std::string>{"Water the garden|0|2024-01-08|NULL|NULL",
                                          "还书|1|2024-01-07 18:00:00|NULL|NULL"}));
      EXPECT_EQ(rows(conn, "SELECT kind || ':' || target FROM task_links"), std::vector<std::string>{"note:1"});
      EXPECT_EQ(rows(conn, "SELECT direction || '|' || stats_json FROM sync_history"),
                std::vector<std::string>{"export|{\"notes\":4}"});
    }

    // The file is whole, and a second opening runs no step.
    EXPECT_EQ(rows(conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(rows(conn, "PRAGMA foreign_key_check"), std::vector<std::string>{});
    conn.close();
    logs->clear();
    ASSERT_TRUE(open_app_database(dir.path()));
    EXPECT_EQ(logs->messages(schema::kLogTarget), std::vector<std::string>{"数据库迁移完成, 当前版本: 15"});
  }
}

}  // namespace
}  // namespace lorewell::database
