#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "database/extra_indexes.hpp"
#include "database/rows.hpp"
#include "database/schema.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace lorewell::database {
namespace {

using testing::TempDir;
// Captured log lines are filtered by this target, so messages from other modules cannot disturb
// the exact comparisons.
constexpr std::string_view kTarget = "lorewell_lib::database::schema";

// Opens the file without migrating it, which lets a test prepare or inspect any version. SQLite
// keeps foreign_keys per connection rather than in the file, so it has to be switched on here each
// time. EXPECT is used because gtest's ASSERT macros need a function returning void.
sqlite::Connection open_raw(const std::filesystem::path& file) {
  auto conn = sqlite::Connection::open(file);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->execute_batch("PRAGMA foreign_keys = ON"));
  return std::move(*conn);
}

// Reads the first column of the rows as text. A failing query is recorded as a test failure and
// yields an empty list, so the caller carries on to its own comparison.
std::vector<std::string> strings(sqlite::Connection& conn, const std::string& sql) {
  auto rows = conn.query_list(sql, read_text_row);
  EXPECT_TRUE(rows) << sql << ": " << rows.error().message;
  return rows ? *rows : std::vector<std::string>{};
}

std::string one(sqlite::Connection& conn, const std::string& sql) {
  auto v = conn.query_row(sql, [](const sqlite::Row& r) -> sqlite::Result<std::string> {
    if (r.column_type(0) == SQLITE_NULL) return std::string("NULL");
    if (r.column_type(0) == SQLITE_INTEGER) return std::to_string(*r.get<std::int64_t>(0));
    return r.get<std::string>(0);
  });
  EXPECT_TRUE(v) << sql;
  return v ? *v : "";
}

// One line per column: name, type, NN, normalised default, primary-key position.
std::vector<std::string> columns(sqlite::Connection& conn, const std::string& table) {
  std::vector<std::string> out;
  auto stmt = conn.prepare("PRAGMA table_info(" + table + ")");
  EXPECT_TRUE(stmt);
  while (*stmt->step()) {
    auto r = stmt->row();
    std::string def = r.column_type(4) == SQLITE_NULL ? "" : *r.get<std::string>(4);
    // Spaces and parentheses are dropped so that differently written defaults compare equal:
    // datetime('now', 'localtime') becomes datetime'now','localtime'.
    std::erase_if(def, [](char c) { return c == ' ' || c == '(' || c == ')'; });
    std::string line = *r.get<std::string>(1) + " " + *r.get<std::string>(2);
    if (*r.get<std::int64_t>(3)) line += " NN";
    if (!def.empty()) line += " =" + def;
    // The value is the column's 1-based place in the primary key and 0 for columns outside it. A
    // composite key shows as PK1 and PK2, as in note_tags.
    if (auto pk = *r.get<std::int64_t>(5)) line += " PK" + std::to_string(pk);
    out.push_back(line);
  }
  return out;
}

// The column order in these lists matters, because it is compared as SQLite reports it. ALTER
// TABLE appends columns, so those added by later steps, such as content_html in notes and the two
// reminder columns in tasks, stand last. The map is sorted by table name, which also gives the
// fingerprint a stable order.
const std::map<std::string, std::vector<std::string>>& expected_tables() {
  static const std::map<std::string, std::vector<std::string>> tables = {
      {"app_config",
       {"key TEXT PK1", "value TEXT NN", "created_at TEXT NN =datetime'now','localtime'",
        "updated_at TEXT NN =datetime'now','localtime'"}},
      {"folders",
       {"id INTEGER PK1", "name TEXT NN", "parent_id INTEGER", "sort_order INTEGER NN =0",
        "created_at TEXT NN =datetime'now','localtime'"}},
      {"notes",
       {"id INTEGER PK1", "title TEXT NN", "content TEXT NN =''", "folder_id INTEGER", "is_daily INTEGER NN =0",
        "daily_date TEXT", "created_at TEXT NN =datetime'now','localtime'",
        "updated_at TEXT NN =datetime'now','localtime'", "is_pinned INTEGER NN =0", "is_deleted INTEGER NN =0",
        "deleted_at TEXT", "word_count INTEGER NN =0", "source_file_path TEXT", "source_file_type TEXT",
        "content_html TEXT"}},
      {"tags", {"id INTEGER PK1", "name TEXT NN", "color TEXT", "created_at TEXT NN =datetime'now','localtime'"}},
      {"note_tags", {"note_id INTEGER NN PK1", "tag_id INTEGER NN PK2"}},
      {"note_links", {"source_id INTEGER NN PK1", "target_id INTEGER NN PK2", "context TEXT"}},
      {"ai_models",
       {"id INTEGER PK1", "name TEXT NN", "provider TEXT NN", "api_url TEXT NN", "api_key TEXT", "model_id TEXT NN",
        "is_default INTEGER NN =0", "created_at TEXT NN =datetime'now','localtime'"}},
      {"ai_conversations",
       {"id INTEGER PK1", "title TEXT NN ='新对话'", "model_id INTEGER NN",
        "created_at TEXT NN =datetime'now','localtime'", "updated_at TEXT NN =datetime'now','localtime'"}},
      {"ai_messages",
       {"id INTEGER PK1", "conversation_id INTEGER NN", "role TEXT NN", "content TEXT NN", "references_json TEXT",
        "created_at TEXT NN =datetime'now','localtime'"}},
      {"note_templates",
       {"id INTEGER PK1", "name TEXT NN", "description TEXT NN =''", "content TEXT NN =''",
        "created_at TEXT NN =datetime'now','localtime'"}},
      {"sync_history",
       {"id INTEGER PK1", "direction TEXT NN", "started_at TEXT NN", "finished_at TEXT", "success INTEGER NN =0",
        "error TEXT", "stats_json TEXT NN ='{}'"}},
      {"tasks",
       {"id INTEGER PK1", "title TEXT NN", "description TEXT", "priority INTEGER NN =1", "important INTEGER NN =0",
        "status INTEGER NN =0", "due_date TEXT", "completed_at TEXT", "created_at TEXT NN =datetime'now','localtime'",
        "updated_at TEXT NN =datetime'now','localtime'", "remind_before_minutes INTEGER", "reminded_at TEXT"}},
      {"task_links",
       {"id INTEGER PK1", "task_id INTEGER NN", "kind TEXT NN", "target TEXT NN", "label TEXT",
        "created_at TEXT NN =datetime'now','localtime'"}},
  };
  return tables;
}

// Everything a schema comparison looks at, as text.
std::string schema_fingerprint(sqlite::Connection& conn) {
  std::string out;
  // Columns are compared in detail, but indexes, triggers and tables only by type, name and owning
  // table. A change inside a trigger body or an index's WHERE clause does not alter the
  // fingerprint.
  for (const auto& [table, _] : expected_tables()) {
    out += table + ":";
    for (const auto& c : columns(conn, table)) out += c + ";";
    out += "\n";
  }
  for (const auto& line :
       strings(conn,
               "SELECT type || ' ' || name || ' ' || tbl_name FROM sqlite_master WHERE type IN ('index', "
               "'trigger', 'table') AND name NOT LIKE 'sqlite_autoindex%' ORDER BY type, name"))
    out += line + "\n";
  return out;
}

TEST(Schema, FreshDatabaseHasTheFinalSchemaSeedsAndLogLines) {
  TempDir dir;
  log::ScopedCapture logs;
  auto conn = open_app_database(dir.path());
  ASSERT_TRUE(conn) << conn.error().text();

  // Opening an empty directory starts from user_version 0, so all fifteen steps run before this
  // point.
  EXPECT_EQ(*schema::get_user_version(*conn), 15);
  EXPECT_EQ(one(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(*conn, "PRAGMA foreign_keys"), "1");

  for (const auto& [table, cols] : expected_tables()) EXPECT_EQ(columns(*conn, table), cols) << table;

  // SQLite and FTS5 create some of these tables themselves. The notes_fts_ names are the search
  // index's own storage, with no notes_fts_content among them because the index keeps no copy of
  // the text. sqlite_sequence comes from AUTOINCREMENT and sqlite_stat1 from ANALYZE.
  EXPECT_EQ(strings(*conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"ai_conversations",
                                      "ai_messages",
                                      "ai_models",
                                      "app_config",
                                      "folders",
                                      "note_links",
                                      "note_tags",
                                      "note_templates",
                                      "notes",
                                      "notes_fts",
                                      "notes_fts_config",
                                      "notes_fts_data",
                                      "notes_fts_docsize",
                                      "notes_fts_idx",
                                      "sqlite_sequence",
                                      "sqlite_stat1",
                                      "sync_history",
                                      "tags",
                                      "task_links",
                                      "tasks"}));
  EXPECT_EQ(
      strings(*conn, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
      (std::vector<std::string>{"idx_ai_conv_updated", "idx_ai_msg_conv", "idx_note_links_target", "idx_note_tags_tag",
                                "idx_notes_created", "idx_notes_daily", "idx_notes_deleted", "idx_notes_folder",
                                "idx_notes_list_order", "idx_notes_live_word_count", "idx_notes_pinned",
                                "idx_notes_title", "idx_notes_updated", "idx_notes_updated_words",
                                "idx_sync_history_started", "idx_task_links_task", "idx_tasks_due_date",
                                "idx_tasks_priority", "idx_tasks_status"}));
  EXPECT_EQ(strings(*conn, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{"notes_fts_delete", "notes_fts_insert", "notes_fts_update",
                                      "notes_word_count_insert", "notes_word_count_update"}));
  // The column list keeps updates of other fields, such as is_pinned or word_count, from rewriting
  // the search index.
  EXPECT_NE(one(*conn, "SELECT sql FROM sqlite_master WHERE name = 'notes_fts_update'")
                .find("AFTER UPDATE OF title, content ON notes"),
            std::string::npos);
  // A partial index holds only the rows its condition selects, so a query must also restrict
  // itself to is_deleted = 0 before SQLite can use this one.
  EXPECT_NE(one(*conn, "SELECT sql FROM sqlite_master WHERE name = 'idx_notes_pinned'").find("WHERE is_deleted = 0"),
            std::string::npos);

  EXPECT_EQ(strings(*conn, "SELECT key || '=' || value FROM app_config ORDER BY key"),
            (std::vector<std::string>{"language=zh-CN", "sidebar_collapsed=false", "theme=light"}));
  // api_key is NULL in the seed. Joining NULL with || would turn the whole line into NULL, hence
  // the IFNULL.
  EXPECT_EQ(strings(*conn,
                    "SELECT name || '|' || provider || '|' || api_url || '|' || IFNULL(api_key, 'NULL') || '|' || "
                    "model_id || '|' || is_default FROM ai_models"),
            (std::vector<std::string>{"Ollama Llama3|ollama|http://localhost:11434|NULL|llama3|1"}));

  // The seed templates, byte for byte, in order: Markdown, as the editor writes it.
  const std::vector<std::string> templates = {
      "会议记录|记录会议要点、决策和待办事项|## 会议信息\n\n**日期：**\n\n**参与人：**\n\n**主题：**\n\n## "
      "议题与讨论\n\n"
      "1. \n\n## 决策事项\n\n- \n\n## 待办事项\n\n- [ ] &#32;",
      "读书笔记|记录书籍要点、摘抄和感想|## 书籍信息\n\n**书名：**\n\n**作者：**\n\n**阅读日期：**\n\n## 核心观点\n\n"
      "1. \n\n## 精彩摘录\n\n> \n\n## 我的思考",
      "周报|总结本周工作和下周计划|## 本周完成\n\n- [x] &#32;\n\n## 进行中\n\n- [ ] &#32;\n\n## 下周计划\n\n1. \n\n"
      "## 问题与风险",
      "项目文档|记录项目背景、方案和进展|## 项目概述\n\n## 背景与目标\n\n## 技术方案\n\n## 里程碑\n\n- [ ] &#32;\n\n"
      "## 参考资料\n\n- ",
  };
  EXPECT_EQ(strings(*conn, "SELECT name || '|' || description || '|' || content FROM note_templates ORDER BY id"),
            templates);

  std::vector<std::string> want_logs;
  // The suffix index is the version a step starts from, so entry 5 belongs to the line "v5 -> v6".
  // Spacing and full-width brackets differ between entries and are compared exactly.
  for (int v = 0; v < 15; ++v) {
    static const char* suffix[] = {"",
                                   "",
                                   "",
                                   "",
                                   "",
                                   " (修复 FTS 触发器级联)",
                                   " (笔记模板)",
                                   " (notes.pdf_path)",
                                   " (pdf_path → source_file_path + source_file_type)",
                                   " (自愈 source_file_path / source_file_type)",
                                   "（同步历史表）",
                                   "（待办任务）",
                                   " (notes 新增 content_html 备份字段)",
                                   " (notes.content HTML → Markdown)",
                                   " (tasks 定时提醒字段)"};
    want_logs.push_back("数据库迁移: v" + std::to_string(v) + " -> v" + std::to_string(v + 1) + suffix[v]);
    // The step from 13 to 14 writes two lines of its own after its heading, even with no notes to
    // convert. That makes 15 headings, 2 conversion lines and 1 closing line, 18 in all.
    if (v == 13) {
      want_logs.push_back("[v14] 准备转换 0 条笔记");
      want_logs.push_back("[v14] 转换完成");
    }
  }
  want_logs.push_back("数据库迁移完成, 当前版本: 15");
  EXPECT_EQ(logs->messages(kTarget), want_logs);

  // A second start runs no step and logs only the final line.
  conn->close();
  logs->clear();
  auto again = open_app_database(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(logs->messages(kTarget), std::vector<std::string>{"数据库迁移完成, 当前版本: 15"});
}

// Builds a database at `version` from the historical steps and fills it with what that version
// could hold.
sqlite::Connection build_at(const std::filesystem::path& file, int version) {
  // An empty file reports version 0, so running steps 0 to version - 1 ends exactly at the
  // requested version, and asking for 0 runs none. The extra indexes and the seed replacement
  // belong to opening, so neither happens here.
  auto conn = open_raw(file);
  for (int v = 0; v < version; ++v) {
    auto r = schema::run_migration_step(conn, v);
    EXPECT_TRUE(r) << v << ": " << r.error().text();
  }
  EXPECT_EQ(*schema::get_user_version(conn), version);
  return conn;
}

TEST(Schema, EveryOlderVersionMigratesToTheFreshSchemaKeepingData) {
  TempDir dir;
  auto fresh = open_app_database(dir.path());
  ASSERT_TRUE(fresh);
  const std::string want = schema_fingerprint(*fresh);

  // Each start version gets its own file beside the fresh database, so a failed case cannot affect
  // the next one.
  for (int version = 0; version < 15; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    auto file = dir / ("v" + std::to_string(version) + ".db");
    // Notes written at version 2 held HTML; later versions carry them along.
    auto conn = build_at(file, std::min(version, 2));
    // The row is written at version 2 and then carried up to the start version. For version 9,
    // build_at runs steps 0 and 1, the note goes in, and steps 2 to 8 follow; for version 2 the
    // inner loop does nothing. Versions 0 and 1 are migrated without this note.
    if (version >= 2) {
      auto r = conn.execute_batch(
          "INSERT INTO folders (name) VALUES ('f');"
          "INSERT INTO notes (title, content, folder_id) VALUES ('old', '<p>hello <strong>world</strong></p>', 1);");
      ASSERT_TRUE(r) << r.error().message;
      for (int v = 2; v < version; ++v) ASSERT_TRUE(schema::run_migration_step(conn, v));
    }
    ASSERT_TRUE(schema::run_migrations(conn));
    // The fingerprint to match was taken from an opened database, which includes the extra
    // indexes. The migrations alone do not create them, so the comparison would fail without this
    // call.
    ensure_extra_indexes(conn);
    EXPECT_EQ(*schema::get_user_version(conn), 15);
    EXPECT_EQ(schema_fingerprint(conn), want);
    // The seeds must be present once whichever version the upgrade started from.
    EXPECT_EQ(one(conn, "SELECT count(*) FROM ai_models"), "1");
    EXPECT_EQ(one(conn, "SELECT count(*) FROM note_templates"), "4");
    if (version >= 2) {
      // The conversion to Markdown keeps the HTML in content_html and brings the derived data up
      // to date. "hello **world**" has 15 characters and one space, so word_count is 14. The
      // search index finds "world" but no longer "strong", which was only a tag name in the HTML.
      EXPECT_EQ(one(conn, "SELECT content FROM notes WHERE title = 'old'"), "hello **world**");
      EXPECT_EQ(one(conn, "SELECT content_html FROM notes WHERE title = 'old'"), "<p>hello <strong>world</strong></p>");
      EXPECT_EQ(one(conn, "SELECT word_count FROM notes WHERE title = 'old'"), "14");
      EXPECT_EQ(one(conn, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH '\"world\"'"), "1");
      EXPECT_EQ(one(conn, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH '\"strong\"'"), "0");
    }
  }
}

// The migrations make the listed schema only; a library that has only that (one made by an
// earlier build or on another computer) gets the extra indexes when it is opened.
TEST(Schema, OpeningAddsTheExtraIndexesToALibraryWithoutThem) {
  TempDir dir;
  const std::string extra =
      "SELECT name FROM sqlite_master WHERE name IN ('idx_notes_list_order', 'idx_notes_live_word_count', "
      "'idx_notes_updated_words') ORDER BY name";
  {
    // The file must be called app.db, since that is the name open_app_database looks for inside
    // the directory it is given.
    auto conn = open_raw(dir / "app.db");
    ASSERT_TRUE(schema::run_migrations(conn));
    ASSERT_TRUE(conn.execute_batch("INSERT INTO notes (title) VALUES ('kept')"));
    // Shows that the indexes are really absent beforehand, so finding them later proves that
    // opening added them.
    EXPECT_EQ(strings(conn, extra), std::vector<std::string>{});
  }
  auto conn = open_app_database(dir.path());
  ASSERT_TRUE(conn);
  EXPECT_EQ(strings(*conn, extra),
            (std::vector<std::string>{"idx_notes_list_order", "idx_notes_live_word_count", "idx_notes_updated_words"}));
  EXPECT_EQ(one(*conn, "SELECT title FROM notes"), "kept");
  EXPECT_EQ(*schema::get_user_version(*conn), 15);
}

TEST(Schema, RefusesNewerAndNegativeVersionsWithoutChangingAnything) {
  // 16 is the first version above the supported 15, and 1000 stands for one far ahead. A negative
  // number is no known version at all and gets a different message.
  struct {
    int version;
    std::string message;
  } cases[] = {
      {16, "数据库版本(16)高于应用支持的版本(15), 请升级应用"},
      {1000, "数据库版本(1000)高于应用支持的版本(15), 请升级应用"},
      {-1, "未知的数据库版本: -1"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    {
      auto conn = open_raw(dir / "app.db");
      // The table named keep acts as a marker: if a migration step had run before the refusal,
      // other names would appear beside it in sqlite_master.
      ASSERT_TRUE(conn.execute_batch("CREATE TABLE keep (x); PRAGMA user_version = " + std::to_string(c.version)));
    }
    auto r = open_app_database(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.message);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Custom);
    // The file is inspected through a raw connection because open_app_database refuses it.
    auto conn = open_raw(dir / "app.db");
    EXPECT_EQ(strings(conn, "SELECT name FROM sqlite_master"), std::vector<std::string>{"keep"});
    EXPECT_EQ(*schema::get_user_version(conn), c.version);
  }
}

TEST(Schema, AStepThatFailsHalfwayLeavesThePreviousVersionAndCanRunAgain) {
  TempDir dir;
  auto conn = build_at(dir / "app.db", 2);
  // The fourth statement of step 2 will collide with this column; the first three must not stay.
  ASSERT_TRUE(conn.execute_batch("ALTER TABLE notes ADD COLUMN word_count INTEGER"));
  // Step 2 runs as one unit. SQLite can roll back schema changes, so the failure undoes the
  // statements that had already succeeded, and the version number stays at 2 with them.
  auto r = schema::run_migrations(conn);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(r.error().text(), "数据库错误: duplicate column name: word_count");
  EXPECT_EQ(*schema::get_user_version(conn), 2);
  auto cols = *schema::table_columns(conn, "notes");
  // Both the column and the table belong to what step 2 creates, and neither may remain after the
  // rollback.
  EXPECT_EQ(std::count(cols.begin(), cols.end(), "is_pinned"), 0);
  EXPECT_EQ(one(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'tags'"), "0");

  // With the colliding column gone the same step starts again from the beginning, which works only
  // because nothing was left behind by the first attempt.
  ASSERT_TRUE(conn.execute_batch("ALTER TABLE notes DROP COLUMN word_count"));
  ASSERT_TRUE(schema::run_migrations(conn));
  EXPECT_EQ(*schema::get_user_version(conn), 15);
}

// A second launch may read the version before the first one migrates: the step it then runs
// finds the version moved on and changes nothing.
TEST(Schema, AStepAnotherConnectionRanMeanwhileIsNotRunAgain) {
  TempDir dir;
  // This connection is opened while the file is still at version 0, and another connection then
  // migrates it to 15.
  auto late = open_raw(dir / "app.db");
  ASSERT_TRUE(open_app_database(dir.path()));
  // A step compares the stored version with the one it was asked to start from. Here 15 never
  // equals 0, 2, 6 or 14, so the call returns success without doing its work. Step 6 is the one
  // that brings in the note templates.
  for (int from : {0, 2, 6, 14}) {
    EXPECT_TRUE(schema::run_migration_step(late, from)) << from;
    EXPECT_EQ(*schema::get_user_version(late), 15);
  }
  EXPECT_EQ(one(late, "SELECT count(*) FROM note_templates"), "4");
}

TEST(Schema, LaunchesRacingOnAFreshDirectoryMigrateItOnce) {
  // Which launch gets ahead depends on thread timing, so the race is repeated on a new directory
  // each round.
  for (int round = 0; round < 8; ++round) {
    TempDir dir;
    std::atomic<int> ready{0};
    std::string errors[2];
    std::vector<std::thread> launches;
    for (int i = 0; i < 2; ++i) {
      // Each thread counts itself in and then spins until both have arrived, so the two opens
      // start at nearly the same moment. The index i is copied because the loop changes it; the
      // other variables are shared by reference and outlive the threads, which are joined below.
      // Each thread writes only its own error slot, so no lock is needed.
      launches.emplace_back([&, i] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        auto conn = open_app_database(dir.path());
        if (!conn) errors[i] = conn.error().text();
      });
    }
    for (auto& t : launches) t.join();
    EXPECT_EQ(errors[0], "") << round;
    EXPECT_EQ(errors[1], "") << round;
    auto conn = open_raw(dir / "app.db");
    EXPECT_EQ(*schema::get_user_version(conn), 15);
    // Seeds are written by one step: twice would double them.
    EXPECT_EQ(one(conn, "SELECT count(*) FROM note_templates"), "4");
    EXPECT_EQ(one(conn, "SELECT count(*) FROM ai_models"), "1");
  }
}

TEST(Schema, SelfHealingStepHandlesEveryShapeOfTheSourceColumns) {
  // Stopping at different steps gives the different column shapes. Step 7 adds pdf_path and step 8
  // turns it into source_file_path and source_file_type, so 7 steps leave neither path column, 8
  // leave pdf_path alone, and 9 leave the finished pair, to which extra_sql can add pdf_path
  // again.
  struct {
    const char* name;
    int built_version;             // the steps actually run
    const char* extra_sql;         // before the version is forced to 9
    std::vector<std::string> log;  // the healing lines
  } cases[] = {
      {"both columns",
       9,
       "ALTER TABLE notes ADD COLUMN pdf_path TEXT;",
       {"[v10 自愈] 合并残留 pdf_path 数据到 source_file_path"}},
      {"pdf_path only",
       8,
       "",
       {"[v10 自愈] RENAME COLUMN pdf_path -> source_file_path", "[v10 自愈] ADD COLUMN source_file_type"}},
      {"neither", 7, "", {"[v10 自愈] ADD COLUMN source_file_path", "[v10 自愈] ADD COLUMN source_file_type"}},
      {"already healed", 9, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto conn = build_at(dir / "app.db", c.built_version);
    // Forcing the version to 9 makes run_migrations resume at the healing step, whatever columns
    // the table really has.
    ASSERT_TRUE(conn.execute_batch(std::string(c.extra_sql) + "PRAGMA user_version = 9;"));
    auto cols = *schema::table_columns(conn, "notes");
    bool has_pdf = std::count(cols.begin(), cols.end(), "pdf_path");
    bool has_src = std::count(cols.begin(), cols.end(), "source_file_path");
    ASSERT_TRUE(conn.execute_batch("INSERT INTO notes (title) VALUES ('a'), ('b')"));
    // The two notes get ids 1 and 2, so their paths become pdfs/1.pdf and pdfs/2.pdf.
    if (has_pdf) {
      ASSERT_TRUE(conn.execute_batch("UPDATE notes SET pdf_path = 'pdfs/' || id || '.pdf'"));
    }
    // Only the case with both columns gets here. Note b receives a source path of its own while
    // note a keeps NULL, so one run covers both filling a gap and keeping an existing value.
    if (has_src && has_pdf) {
      ASSERT_TRUE(conn.execute_batch("UPDATE notes SET source_file_path = 'sources/2.docx' WHERE title = 'b'"));
    }

    log::ScopedCapture logs;
    ASSERT_TRUE(schema::run_migrations(conn));
    auto messages = logs->messages(kTarget);
    std::vector<std::string> healing;
    // run_migrations continues to version 15 and logs the later steps too, so only lines with the
    // healing prefix are compared.
    for (const auto& m : messages)
      if (m.starts_with("[v10")) healing.push_back(m);
    EXPECT_EQ(healing, c.log);
    if (has_pdf) {
      // Joining with || gives NULL if either part is NULL, so this also proves that the type was
      // filled in as pdf, both when the column was renamed and when it was merged.
      EXPECT_EQ(one(conn, "SELECT source_file_path || ' ' || source_file_type FROM notes WHERE title = 'a'"),
                "pdfs/1.pdf pdf");
    }
    if (has_pdf && has_src) {
      // Existing paths win; pdf_path stays in the table.
      EXPECT_EQ(one(conn, "SELECT source_file_path FROM notes WHERE title = 'b'"), "sources/2.docx");
      EXPECT_EQ(one(conn, "SELECT pdf_path FROM notes WHERE title = 'b'"), "pdfs/2.pdf");
    }
  }
}

TEST(Schema, MarkdownConversionStep) {
  TempDir dir;
  // Thirteen steps leave content_html in place and the Markdown conversion as the next step to
  // run.
  auto conn = build_at(dir / "app.db", 13);
  ASSERT_TRUE(
      conn.execute_batch("INSERT INTO notes (id, title, content) VALUES (1, 'html', '<h1>T</h1><p>body</p>'),"
                         " (2, 'blank', ' \n\t \n'), (3, 'empty', ''), (4, 'md', '# kept\n\n- a');"));
  // A row whose bytes are not valid UTF-8 is still converted (its HTML is kept in content_html).
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO notes (id, title, content) VALUES (5, 'bad', CAST(X'3C703E61FF623C2F703E' AS TEXT))"));
  // These notes are inserted after the step that adds content_html, so the backup copy has to be
  // filled by hand.
  ASSERT_TRUE(conn.execute_batch("UPDATE notes SET content_html = content"));
  // A fixed old timestamp makes any write to updated_at visible. The conversion must not make
  // every note look recently edited.
  ASSERT_TRUE(conn.execute_batch("UPDATE notes SET updated_at = '2020-01-01 00:00:00'"));

  log::ScopedCapture logs;
  ASSERT_TRUE(schema::run_migrations(conn));
  EXPECT_EQ(one(conn, "SELECT content FROM notes WHERE id = 1"), "# T\n\nbody");
  // Content made up only of blanks becomes an empty string, while text that is already Markdown,
  // as in note 4, comes through unchanged.
  EXPECT_EQ(one(conn, "SELECT content FROM notes WHERE id = 2"), "");
  EXPECT_EQ(one(conn, "SELECT content FROM notes WHERE id = 3"), "");
  EXPECT_EQ(one(conn, "SELECT content FROM notes WHERE id = 4"), "# kept\n\n- a");
  // The invalid byte becomes the replacement character U+FFFD, so one damaged row does not stop
  // the migration.
  EXPECT_EQ(one(conn, "SELECT content FROM notes WHERE id = 5"), "a\uFFFDb");
  EXPECT_EQ(one(conn, "SELECT content_html FROM notes WHERE id = 1"), "<h1>T</h1><p>body</p>");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM notes WHERE updated_at != '2020-01-01 00:00:00'"), "0");
  // "# T\n\nbody" is 9 characters with one space, so the count is 8; both newlines are included.
  EXPECT_EQ(one(conn, "SELECT word_count FROM notes WHERE id = 1"), "8");
  auto messages = logs->messages(kTarget);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "[v14] 准备转换 4 条笔记"), messages.end());
}

// Libraries made before the seeds were Markdown hold them as HTML: opening one replaces exactly
// those texts and nothing a user wrote.
TEST(Schema, OpeningReplacesTheEarlierSeedHtmlOnly) {
  const std::string task_unchecked =
      R"(<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div><p></p></div></li></ul>)";
  const std::string task_checked =
      R"(<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><label><input type="checkbox"><span></span></label><div><p></p></div></li></ul>)";
  // The position in this list decides the row: entry i is written to the template with id i + 1,
  // so the order has to follow the seeds.
  const std::vector<std::string> earlier = {
      "<h2>会议信息</h2><p><strong>日期：</strong></p><p><strong>参与人：</strong></p>"
      "<p><strong>主题：</strong></p><h2>议题与讨论</h2><ol><li><p></p></li></ol><h2>决策事项</h2><ul><li><p></p></"
      "li></ul>"
      "<h2>待办事项</h2>" +
          task_unchecked,
      "<h2>书籍信息</h2><p><strong>书名：</strong></p><p><strong>作者：</strong></p>"
      "<p><strong>阅读日期：</strong></p><h2>核心观点</h2><ol><li><p></p></li></ol><h2>精彩摘录</h2>"
      "<blockquote><p></p></blockquote><h2>我的思考</h2><p></p>",
      "<h2>本周完成</h2>" + task_checked + "<h2>进行中</h2>" + task_unchecked +
          "<h2>下周计划</h2><ol><li><p></p></li></ol><h2>问题与风险</h2><p></p>",
      "<h2>项目概述</h2><p></p><h2>背景与目标</h2><p></p><h2>技术方案</h2><p></p>"
      "<h2>里程碑</h2>" +
          task_unchecked + "<h2>参考资料</h2><ul><li><p></p></li></ul>",
  };
  const auto& seeds = schema::seed_templates();
  TempDir dir;
  {
    // All fifteen steps leave the Markdown seeds in the table, and the loop below overwrites them
    // with the older HTML to imitate an earlier library.
    auto conn = build_at(dir / "app.db", 15);
    auto set = conn.prepare("UPDATE note_templates SET content = ?1 WHERE id = ?2");
    ASSERT_TRUE(set);
    for (std::size_t i = 0; i < earlier.size(); ++i) {
      // SQLite refuses new bindings on a statement that has been stepped until it is reset. On the
      // first pass the call has no effect.
      set->reset();
      ASSERT_TRUE(set->bind_all(earlier[i], static_cast<std::int64_t>(i + 1)));
      ASSERT_TRUE(set->execute());
    }
    // A seed the user edited, a user's own HTML template and a renamed copy of a seed.
    ASSERT_TRUE(conn.execute("UPDATE note_templates SET content = ?1 WHERE id = 4", earlier[3] + "<p>mine</p>"));
    ASSERT_TRUE(conn.execute("INSERT INTO note_templates (name, content) VALUES ('own', '<h2>own</h2><p></p>')"));
    ASSERT_TRUE(conn.execute("INSERT INTO note_templates (name, content) VALUES ('copy', ?1)", earlier[2]));
  }
  // The second start repeats the comparison to show that a finished replacement is stable and
  // later openings change nothing more.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto conn = open_app_database(dir.path());
    ASSERT_TRUE(conn) << conn.error().text();
    // The match is on the complete content and not on the name or id. The renamed copy of seed 3
    // is therefore replaced, while seed 4 keeps its old HTML because of the added paragraph.
    EXPECT_EQ(strings(*conn, "SELECT content FROM note_templates ORDER BY id"),
              (std::vector<std::string>{seeds[0].content, seeds[1].content, seeds[2].content,
                                        earlier[3] + "<p>mine</p>", "<h2>own</h2><p></p>", seeds[2].content}));
  }
}

TEST(Schema, ReminderColumnsAreAddedOnlyWhenMissing) {
  TempDir dir;
  auto conn = build_at(dir / "app.db", 14);
  // Adds one of the two reminder columns in advance. SQLite rejects a duplicate column name, so
  // step 14 has to test for each column separately and add only reminded_at.
  ASSERT_TRUE(conn.execute_batch("ALTER TABLE tasks ADD COLUMN remind_before_minutes INTEGER"));
  ASSERT_TRUE(schema::run_migrations(conn));
  auto cols = *schema::table_columns(conn, "tasks");
  EXPECT_EQ(cols.back(), "reminded_at");
  EXPECT_EQ(std::count(cols.begin(), cols.end(), "remind_before_minutes"), 1);
}

// Gives each test a newly created library in its own directory, opened the way the application
// opens it, so foreign keys, triggers and seeds are all in place.
class FinalSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_app_database(dir.path());
    ASSERT_TRUE(c);
    conn = std::move(*c);
  }
  // A failed ASSERT here leaves only this helper; the test that called it is marked as failed but
  // goes on with its next statement.
  void exec(const std::string& sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message;
  }
  // Members are destroyed in reverse order, so declaring dir first means the connection closes
  // before the directory goes away.
  TempDir dir;
  sqlite::Connection conn;
};

TEST_F(FinalSchema, CascadesAndSetNull) {
  // The conversation uses model 1, which is the seeded one. The two links run in opposite
  // directions, so note 1 is once the source and once the target.
  exec(
      "INSERT INTO folders (id, name) VALUES (1, 'top'), (2, 'child');"
      "UPDATE folders SET parent_id = 1 WHERE id = 2;"
      "INSERT INTO notes (id, title, folder_id) VALUES (1, 'a', 1), (2, 'b', 2);"
      "INSERT INTO tags (id, name) VALUES (1, 't');"
      "INSERT INTO note_tags VALUES (1, 1), (2, 1);"
      "INSERT INTO note_links (source_id, target_id) VALUES (1, 2), (2, 1);"
      "INSERT INTO ai_conversations (id, model_id) VALUES (1, 1);"
      "INSERT INTO ai_messages (conversation_id, role, content) VALUES (1, 'user', 'q');"
      "INSERT INTO tasks (id, title) VALUES (1, 't');"
      "INSERT INTO task_links (task_id, kind, target) VALUES (1, 'url', 'x');");
  // Deleting a folder does not delete what is in it: the child folder and the note both stay and
  // lose only their reference to it.
  exec("DELETE FROM folders WHERE id = 1");
  EXPECT_EQ(one(conn, "SELECT IFNULL(folder_id, 'NULL') FROM notes WHERE id = 1"), "NULL");
  EXPECT_EQ(one(conn, "SELECT IFNULL(parent_id, 'NULL') FROM folders WHERE id = 2"), "NULL");
  exec("DELETE FROM notes WHERE id = 1");
  // Of the tag rows (1, 1) and (2, 1) only the second survives. Both links go, because the cascade
  // applies to either end of a link.
  EXPECT_EQ(one(conn, "SELECT count(*) FROM note_tags"), "1");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM note_links"), "0");
  // The delete passes through two levels: the model takes its conversations with it, and those
  // take their messages.
  exec("DELETE FROM ai_models");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM ai_conversations"), "0");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM ai_messages"), "0");
  exec("DELETE FROM tasks");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM task_links"), "0");
}

TEST_F(FinalSchema, WordCountAndIndexTriggers) {
  exec("INSERT INTO notes (id, title, content) VALUES (1, 'first', 'a b\nc')");
  // The trigger counts characters without spaces: 5 - 1 = 4 here and 3 - 1 = 2 for "x y" below.
  EXPECT_EQ(one(conn, "SELECT word_count FROM notes WHERE id = 1"), "4");
  exec("UPDATE notes SET content = 'x y' WHERE id = 1");
  EXPECT_EQ(one(conn, "SELECT word_count FROM notes WHERE id = 1"), "2");

  // Only title and content changes reach the index.
  auto fts_rows = [&] { return one(conn, "SELECT count(*) FROM notes_fts_docsize"); };
  exec("UPDATE notes SET is_pinned = 1, folder_id = NULL WHERE id = 1");
  EXPECT_EQ(fts_rows(), "1");
  exec("UPDATE notes SET title = 'renamed' WHERE id = 1");
  // A title change has to remove the old terms as well as add the new ones; otherwise "first"
  // would still find the note.
  EXPECT_EQ(one(conn, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH '\"renamed\"'"), "1");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH '\"first\"'"), "0");
  exec("DELETE FROM notes WHERE id = 1");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH '\"renamed\"'"), "0");
  // With rank 1, FTS5 also compares the index with the notes table and fails on any difference, so
  // this checks the combined result of the insert, update and delete triggers.
  exec("INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1)");
}

TEST_F(FinalSchema, TagNamesAreUnique) {
  exec("INSERT INTO tags (name) VALUES ('dup')");
  // db() turns the SQLite result into the application's error type, which is where the message
  // prefix comes from.
  auto r = db(conn.execute("INSERT INTO tags (name) VALUES ('dup')"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "数据库错误: UNIQUE constraint failed: tags.name");
  // The extended code survives the wrapping, so callers can tell a duplicate name from other
  // constraint failures without parsing the text.
  EXPECT_EQ(r.error().sqlite_error().extended_code, SQLITE_CONSTRAINT_UNIQUE);
}

}  // namespace
}  // namespace lorewell::database
