#include "database/schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "database/extra_indexes.hpp"
#include "database/rows.hpp"
#include "database/search_index.hpp"
#include "util/html_to_markdown.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::database::schema {

namespace {

// The bodies of the triggers on notes. notes_fts is declared with content=notes and stores the
// index without a copy of the text, so each change of a note has to be mirrored into it.
constexpr std::string_view kFtsInsert =
    "INSERT INTO notes_fts(rowid, title, content) VALUES (new.id, new.title, new.content);";
// FTS5's delete command must be given the text exactly as it was indexed, hence the old values;
// with other values, stale terms would stay in the index.
constexpr std::string_view kFtsDelete =
    "INSERT INTO notes_fts(notes_fts, rowid, title, content) VALUES('delete', old.id, old.title, old.content);";
// Counts characters other than the plain blank: 'ab cd' gives 4, and a line break counts as one.
constexpr std::string_view kWordCount =
    "UPDATE notes SET word_count = LENGTH(REPLACE(new.content, ' ', '')) WHERE id = new.id;";

// The argument says when the trigger fires. The old text must leave the index before the new text
// enters it under the same rowid.
std::string fts_update_trigger(std::string_view fires) {
  return "CREATE TRIGGER IF NOT EXISTS notes_fts_update " + std::string(fires) + " BEGIN " + std::string(kFtsDelete) +
         " " + std::string(kFtsInsert) + " END;";
}

bool contains(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// Nothing can be bound here, so the callers pass constant SQL or a version number formatted into
// it.
Result<void> batch(sqlite::Connection& conn, const std::string& sql) { return db(conn.execute_batch(sql)); }

// OR IGNORE keeps a value that is already stored under the key.
Result<void> step0(sqlite::Connection& conn) {
  return batch(conn, R"(
CREATE TABLE IF NOT EXISTS app_config (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
INSERT OR IGNORE INTO app_config (key, value) VALUES ('theme', 'light');
INSERT OR IGNORE INTO app_config (key, value) VALUES ('language', 'zh-CN');
INSERT OR IGNORE INTO app_config (key, value) VALUES ('sidebar_collapsed', 'false');
)");
}

// Deleting a folder does not delete its notes or sub-folders: their reference becomes NULL, which
// puts them at the top level. SQLite enforces this only while foreign_keys is on, as
// open_with_pragmas sets it.
Result<void> step1(sqlite::Connection& conn) {
  return batch(conn, R"(
CREATE TABLE IF NOT EXISTS folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    parent_id INTEGER REFERENCES folders(id) ON DELETE SET NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS notes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    folder_id INTEGER REFERENCES folders(id) ON DELETE SET NULL,
    is_daily INTEGER NOT NULL DEFAULT 0,
    daily_date TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS idx_notes_folder ON notes(folder_id);
CREATE INDEX IF NOT EXISTS idx_notes_updated ON notes(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_notes_daily ON notes(is_daily, daily_date);
)");
}

// SQLite accepts a NOT NULL column in ALTER TABLE only with a non-NULL default, which the existing
// notes then take.
Result<void> step2(sqlite::Connection& conn) {
  std::string sql = R"(
ALTER TABLE notes ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN is_deleted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN deleted_at TEXT;
ALTER TABLE notes ADD COLUMN word_count INTEGER NOT NULL DEFAULT 0;
CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    color TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS note_tags (
    note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (note_id, tag_id)
);
CREATE TABLE IF NOT EXISTS note_links (
    source_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    target_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    context TEXT,
    PRIMARY KEY (source_id, target_id)
);
CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(title, content, content=notes, content_rowid=id, tokenize='unicode61');
)";
  sql += "CREATE TRIGGER IF NOT EXISTS notes_fts_insert AFTER INSERT ON notes BEGIN " + std::string(kFtsInsert) +
         " END;\n";
  sql += "CREATE TRIGGER IF NOT EXISTS notes_fts_delete AFTER DELETE ON notes BEGIN " + std::string(kFtsDelete) +
         " END;\n";
  sql += fts_update_trigger("AFTER UPDATE ON notes") + "\n";
  // The closing INSERT indexes the notes that exist already, because the triggers see only later
  // changes.
  sql += R"(
CREATE INDEX IF NOT EXISTS idx_notes_deleted ON notes(is_deleted, deleted_at);
CREATE INDEX IF NOT EXISTS idx_notes_pinned ON notes(is_pinned, updated_at DESC) WHERE is_deleted = 0;
CREATE INDEX IF NOT EXISTS idx_note_tags_tag ON note_tags(tag_id);
CREATE INDEX IF NOT EXISTS idx_note_links_target ON note_links(target_id);
INSERT INTO notes_fts(rowid, title, content) SELECT id, title, content FROM notes;
)";
  return batch(conn, sql);
}

// Deleting a model deletes its conversations, and through them their messages.
Result<void> step3(sqlite::Connection& conn) {
  LW_TRY_VOID(batch(conn, R"(
CREATE TABLE IF NOT EXISTS ai_models (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    provider TEXT NOT NULL,
    api_url TEXT NOT NULL,
    api_key TEXT,
    model_id TEXT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS ai_conversations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL DEFAULT '新对话',
    model_id INTEGER NOT NULL REFERENCES ai_models(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS ai_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    conversation_id INTEGER NOT NULL REFERENCES ai_conversations(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    references_json TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS idx_ai_conv_updated ON ai_conversations(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_ai_msg_conv ON ai_messages(conversation_id, created_at);
)"));
  return drop_value(db(conn.execute(
      "INSERT INTO ai_models (name, provider, api_url, api_key, model_id, is_default) VALUES ('Ollama Llama3', "
      "'ollama', ?1, NULL, 'llama3', 1)",
      kDefaultModelUrl)));
}

// Both indexes are partial: SQLite can use them only for a query whose own condition implies
// is_deleted = 0.
Result<void> step4(sqlite::Connection& conn) {
  std::string sql = R"(
CREATE INDEX IF NOT EXISTS idx_notes_title ON notes(title) WHERE is_deleted = 0;
CREATE INDEX IF NOT EXISTS idx_notes_created ON notes(created_at DESC) WHERE is_deleted = 0;
)";
  sql += "CREATE TRIGGER IF NOT EXISTS notes_word_count_insert AFTER INSERT ON notes BEGIN " + std::string(kWordCount) +
         " END;\n";
  // Limited to content, since the trigger's body itself updates notes: setting word_count must not
  // fire it again.
  sql += "CREATE TRIGGER IF NOT EXISTS notes_word_count_update AFTER UPDATE OF content ON notes BEGIN " +
         std::string(kWordCount) + " END;\n";
  // Fills in the count for notes older than the triggers. ANALYZE writes the planner statistics to
  // sqlite_stat1, the table that drop_stale_index_stats later cleans.
  sql += R"(
UPDATE notes SET word_count = LENGTH(REPLACE(content, ' ', '')) WHERE word_count = 0 AND LENGTH(content) > 0;
ANALYZE;
)";
  return batch(conn, sql);
}

Result<void> step5(sqlite::Connection& conn) {
  // The old trigger must go first: it has the same name, and CREATE TRIGGER IF NOT EXISTS would
  // silently keep it.
  std::string sql = "DROP TRIGGER IF EXISTS notes_fts_update;\n";
  // Fires only when title or content is set, so the word_count update made by the word-count
  // triggers no longer reindexes the note.
  sql += fts_update_trigger("AFTER UPDATE OF title, content ON notes") + "\n";
  // The rebuild command discards the index and builds it again from the rows of notes.
  sql += "INSERT INTO notes_fts(notes_fts) VALUES('rebuild');";
  return batch(conn, sql);
}

Result<void> step6(sqlite::Connection& conn) {
  LW_TRY_VOID(batch(conn, R"(
CREATE TABLE IF NOT EXISTS note_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
)"));
  const auto& seeds = seed_templates();
  // Four rows of three parameters make 12, so seed_templates must hold exactly four entries. A
  // change in their number needs a change of this text as well.
  auto stmt = db(conn.prepare(
      "INSERT INTO note_templates (name, description, content) VALUES (?1, ?2, ?3), (?4, ?5, ?6), (?7, ?8, ?9), "
      "(?10, ?11, ?12)"));
  if (!stmt) return std::unexpected(stmt.error());
  // SQLite numbers parameters from 1, hence the increment before use: the first seed takes 1 to 3
  // and the fourth 10 to 12.
  int index = 0;
  for (const auto& seed : seeds) {
    LW_TRY_VOID(db(stmt->bind(++index, seed.name)));
    LW_TRY_VOID(db(stmt->bind(++index, seed.description)));
    LW_TRY_VOID(db(stmt->bind(++index, seed.content)));
  }
  return drop_value(db(stmt->execute()));
}

Result<void> step7(sqlite::Connection& conn) { return batch(conn, "ALTER TABLE notes ADD COLUMN pdf_path TEXT;"); }

// The rename keeps the stored paths. The UPDATE has to follow it because it uses the new column
// name; the paths stored up to here come from pdf_path, so their type is 'pdf'.
Result<void> step8(sqlite::Connection& conn) {
  return batch(conn, R"(
ALTER TABLE notes ADD COLUMN source_file_type TEXT;
ALTER TABLE notes RENAME COLUMN pdf_path TO source_file_path;
UPDATE notes SET source_file_type = 'pdf' WHERE source_file_path IS NOT NULL;
)");
}

// Heals databases whose notes table left the rename step in an unexpected shape.
Result<void> step9(sqlite::Connection& conn) {
  // The branches depend on the columns actually present, not on the version number.
  auto columns = table_columns(conn, "notes");
  if (!columns) return std::unexpected(columns.error());
  bool has_path = contains(*columns, "source_file_path");
  bool has_type = contains(*columns, "source_file_type");
  bool has_pdf = contains(*columns, "pdf_path");
  // With both columns present the newer one wins: an old path is copied only where
  // source_file_path is NULL, and pdf_path itself stays in the table.
  if (has_pdf && has_path) {
    log::info(kLogTarget, "[v10 自愈] 合并残留 pdf_path 数据到 source_file_path");
    LW_TRY_VOID(batch(conn,
                      "UPDATE notes SET source_file_path = pdf_path WHERE source_file_path IS NULL AND pdf_path IS NOT "
                      "NULL;"));
  } else if (has_pdf) {
    log::info(kLogTarget, "[v10 自愈] RENAME COLUMN pdf_path -> source_file_path");
    LW_TRY_VOID(batch(conn, "ALTER TABLE notes RENAME COLUMN pdf_path TO source_file_path;"));
  } else if (!has_path) {
    log::info(kLogTarget, "[v10 自愈] ADD COLUMN source_file_path");
    LW_TRY_VOID(batch(conn, "ALTER TABLE notes ADD COLUMN source_file_path TEXT;"));
  }
  if (!has_type) {
    log::info(kLogTarget, "[v10 自愈] ADD COLUMN source_file_type");
    LW_TRY_VOID(batch(conn, "ALTER TABLE notes ADD COLUMN source_file_type TEXT;"));
  }
  // Whichever branch ran, both columns exist by now, so the statement can name them. A type that
  // is already set is left alone.
  return batch(conn,
               "UPDATE notes SET source_file_type = 'pdf' WHERE source_file_path IS NOT NULL AND source_file_type IS "
               "NULL;");
}

// A row needs only a direction and a start time; until more is stored it has no finish time,
// success 0 and an empty statistics object.
Result<void> step10(sqlite::Connection& conn) {
  return batch(conn, R"(
CREATE TABLE IF NOT EXISTS sync_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    direction TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    success INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    stats_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS idx_sync_history_started ON sync_history(started_at DESC);
)");
}

// Links are deleted with their task. Their target is plain text without a foreign key, so the
// database neither checks it nor removes the link when the target goes.
Result<void> step11(sqlite::Connection& conn) {
  return batch(conn, R"(
CREATE TABLE IF NOT EXISTS tasks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    description TEXT,
    priority INTEGER NOT NULL DEFAULT 1,
    important INTEGER NOT NULL DEFAULT 0,
    status INTEGER NOT NULL DEFAULT 0,
    due_date TEXT,
    completed_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);
CREATE INDEX IF NOT EXISTS idx_tasks_due_date ON tasks(due_date);
CREATE INDEX IF NOT EXISTS idx_tasks_priority ON tasks(priority);
CREATE TABLE IF NOT EXISTS task_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id INTEGER NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    target TEXT NOT NULL,
    label TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS idx_task_links_task ON task_links(task_id);
)");
}

// Has to run before step13, which overwrites content: this copy is what preserves the HTML.
// Filling only NULL rows protects a copy that is already there.
Result<void> step12(sqlite::Connection& conn) {
  auto columns = table_columns(conn, "notes");
  if (!columns) return std::unexpected(columns.error());
  if (!contains(*columns, "content_html")) LW_TRY_VOID(batch(conn, "ALTER TABLE notes ADD COLUMN content_html TEXT;"));
  return batch(conn, "UPDATE notes SET content_html = content WHERE content_html IS NULL AND content IS NOT NULL;");
}

// Notes before this version hold HTML; from now on content is Markdown. The HTML stays in
// content_html (previous step).
Result<void> step13(sqlite::Connection& conn) {
  // The contents of all non-empty notes are held in memory until the conversion ends.
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    // The inner block finishes the SELECT before the updates begin, as SQLite does not define
    // whether a running SELECT sees changes to the rows it is reading.
    auto stmt = db(conn.prepare("SELECT id, content FROM notes WHERE content IS NOT NULL AND content != ''"));
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto more = db(stmt->step());
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // A row that cannot be read fails the whole step here, whereas collect_skipping would pass
      // over it; the note would otherwise keep HTML in a database marked as Markdown.
      auto row = read_content_row(stmt->row());
      if (!row) return std::unexpected(AppError::database(row.error()));
      rows.push_back(std::move(*row));
    }
  }
  log::info(kLogTarget, "[v14] 准备转换 {} 条笔记", rows.size());
  auto update = db(conn.prepare("UPDATE notes SET content = ?1 WHERE id = ?2"));
  if (!update) return std::unexpected(update.error());
  for (auto& [id, content] : rows) {
    // Content made only of white space becomes empty without going through the converter.
    std::string markdown = unicode::trim(content).empty() ? std::string() : html_to_markdown(content);
    // One prepared statement serves all notes. SQLite refuses new bindings on a statement that has
    // been stepped until it is reset.
    update->reset();
    LW_TRY_VOID(db(update->bind_all(markdown, id)));
    // Setting content fires the full-text and word-count triggers, so the index and the count
    // follow the Markdown.
    LW_TRY_VOID(db(update->execute()));
  }
  log::info(kLogTarget, "[v14] 转换完成");
  return {};
}

// Each column is tested on its own, so a table that already has one of them gets just the other.
// Existing tasks get NULL in a new column.
Result<void> step14(sqlite::Connection& conn) {
  auto columns = table_columns(conn, "tasks");
  if (!columns) return std::unexpected(columns.error());
  if (!contains(*columns, "remind_before_minutes"))
    LW_TRY_VOID(batch(conn, "ALTER TABLE tasks ADD COLUMN remind_before_minutes INTEGER;"));
  if (!contains(*columns, "reminded_at")) LW_TRY_VOID(batch(conn, "ALTER TABLE tasks ADD COLUMN reminded_at TEXT;"));
  return {};
}

// A step contains only its own changes. run_migration_step logs the line, opens the transaction
// and stores the version, so a step must not begin, commit or set user_version itself.
struct Step {
  std::string_view log_line;
  Result<void> (*run)(sqlite::Connection&);
};

// The history of the stored format: step N turns version N into N + 1.
constexpr Step kSteps[] = {
    {"数据库迁移: v0 -> v1", step0},
    {"数据库迁移: v1 -> v2", step1},
    {"数据库迁移: v2 -> v3", step2},
    {"数据库迁移: v3 -> v4", step3},
    {"数据库迁移: v4 -> v5", step4},
    {"数据库迁移: v5 -> v6 (修复 FTS 触发器级联)", step5},
    {"数据库迁移: v6 -> v7 (笔记模板)", step6},
    {"数据库迁移: v7 -> v8 (notes.pdf_path)", step7},
    {"数据库迁移: v8 -> v9 (pdf_path → source_file_path + source_file_type)", step8},
    {"数据库迁移: v9 -> v10 (自愈 source_file_path / source_file_type)", step9},
    {"数据库迁移: v10 -> v11（同步历史表）", step10},
    {"数据库迁移: v11 -> v12（待办任务）", step11},
    {"数据库迁移: v12 -> v13 (notes 新增 content_html 备份字段)", step12},
    {"数据库迁移: v13 -> v14 (notes.content HTML → Markdown)", step13},
    {"数据库迁移: v14 -> v15 (tasks 定时提醒字段)", step14},
};
// The table is indexed by version, so its length and the current version must grow together: 15
// entries lead from version 0 to 15.
static_assert(std::size(kSteps) == kCurrentVersion);

// The seeds as the versions before Markdown templates stored them: HTML, which a note made from
// them showed as one source block. Only these exact texts are replaced on opening.
std::string task_list(bool checked) {
  return std::string("<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"") +
         (checked ? "true" : "false") +
         "\"><label><input type=\"checkbox\"><span></span></label><div><p></p></div></li></ul>";
}

// These pieces must reproduce the stored HTML byte for byte, because the replacement compares
// whole contents; one different character and a template is no longer recognised.
std::string h2(std::string_view text) { return "<h2>" + std::string(text) + "</h2>"; }
std::string label(std::string_view text) { return "<p><strong>" + std::string(text) + "</strong></p>"; }
constexpr std::string_view kEmptyParagraph = "<p></p>";
constexpr std::string_view kEmptyQuote = "<blockquote><p></p></blockquote>";
constexpr std::string_view kOrderedList = "<ol><li><p></p></li></ol>";
constexpr std::string_view kBulletList = "<ul><li><p></p></li></ul>";

// The order must be that of seed_templates, as entries are paired by index: meeting, reading
// notes, weekly report, project document.
const std::vector<std::string>& earlier_seed_html() {
  static const std::vector<std::string> html = {
      h2("会议信息") + label("日期：") + label("参与人：") + label("主题：") + h2("议题与讨论") +
          std::string(kOrderedList) + h2("决策事项") + std::string(kBulletList) + h2("待办事项") + task_list(false),
      h2("书籍信息") + label("书名：") + label("作者：") + label("阅读日期：") + h2("核心观点") +
          std::string(kOrderedList) + h2("精彩摘录") + std::string(kEmptyQuote) + h2("我的思考") +
          std::string(kEmptyParagraph),
      h2("本周完成") + task_list(true) + h2("进行中") + task_list(false) + h2("下周计划") + std::string(kOrderedList) +
          h2("问题与风险") + std::string(kEmptyParagraph),
      h2("项目概述") + std::string(kEmptyParagraph) + h2("背景与目标") + std::string(kEmptyParagraph) + h2("技术方案") +
          std::string(kEmptyParagraph) + h2("里程碑") + task_list(false) + h2("参考资料") + std::string(kBulletList),
  };
  return html;
}

}  // namespace

// Written as the editor writes these nodes, so a template opened and saved unchanged stays the
// same text. An empty task item's blank is an entity: a bare one would end the line and the
// item would read as "[ ]" text.
const std::vector<SeedTemplate>& seed_templates() {
  // Position and number matter twice: step6 binds exactly four entries, and
  // replace_earlier_seed_html pairs entry i with entry i of the earlier HTML.
  static const std::vector<SeedTemplate> seeds = {
      {"会议记录", "记录会议要点、决策和待办事项",
       "## 会议信息\n\n**日期：**\n\n**参与人：**\n\n**主题：**\n\n## 议题与讨论\n\n1. \n\n## 决策事项\n\n- \n\n"
       "## 待办事项\n\n- [ ] &#32;"},
      {"读书笔记", "记录书籍要点、摘抄和感想",
       "## 书籍信息\n\n**书名：**\n\n**作者：**\n\n**阅读日期：**\n\n## 核心观点\n\n1. \n\n## 精彩摘录\n\n> \n\n"
       "## 我的思考"},
      {"周报", "总结本周工作和下周计划",
       "## 本周完成\n\n- [x] &#32;\n\n## 进行中\n\n- [ ] &#32;\n\n## 下周计划\n\n1. \n\n## 问题与风险"},
      {"项目文档", "记录项目背景、方案和进展",
       "## 项目概述\n\n## 背景与目标\n\n## 技术方案\n\n## 里程碑\n\n- [ ] &#32;\n\n## 参考资料\n\n- "},
  };
  return seeds;
}

// Runs at each opening by open_app_database, not as a numbered step. Comparing the full content
// leaves an edited template alone, while one that was merely renamed is still replaced. A second
// run finds nothing, since the Markdown texts differ from the HTML ones.
Result<void> replace_earlier_seed_html(sqlite::Connection& conn) {
  const auto& seeds = seed_templates();
  const auto& html = earlier_seed_html();
  auto stmt = db(conn.prepare("UPDATE note_templates SET content = ?1 WHERE content = ?2"));
  if (!stmt) return std::unexpected(stmt.error());
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    stmt->reset();
    LW_TRY_VOID(db(stmt->bind_all(seeds[i].content, html[i])));
    LW_TRY_VOID(drop_value(db(stmt->execute())));
  }
  return {};
}

Result<void> set_pragma(sqlite::Connection& conn, std::string_view name, std::string_view value) {
  // The pragma's own answer (journal_mode reports the mode) is read and dropped.
  auto stmt = db(conn.prepare("PRAGMA " + std::string(name) + " = " + std::string(value)));
  if (!stmt) return std::unexpected(stmt.error());
  return drop_value(db(stmt->execute()));
}

// SQLite reports 0 for a new database, so a new file passes through all the steps from step0.
Result<std::int32_t> get_user_version(sqlite::Connection& conn) {
  return db(conn.query_row("PRAGMA user_version", [](const sqlite::Row& r) { return r.get<std::int32_t>(0); }));
}

// user_version is part of the database file and obeys the transaction around it, which lets a step
// and its number take effect together.
Result<void> set_user_version(sqlite::Connection& conn, std::int32_t version) {
  return batch(conn, "PRAGMA user_version = " + std::to_string(version));
}

// For a table that does not exist SQLite returns no rows, so the list is empty and not an error.
Result<std::vector<std::string>> table_columns(sqlite::Connection& conn, std::string_view table) {
  // Only the constant names "notes" and "tasks" are passed; never outside input.
  return db(conn.query_list("PRAGMA table_info(" + std::string(table) + ")", read_column_name_row));
}

Result<void> run_migration_step(sqlite::Connection& conn, std::int32_t from) {
  // The index is not checked here: from must lie between 0 and kCurrentVersion - 1, which
  // run_migrations sees to before the call.
  const Step& step = kSteps[from];
  // Immediate takes the write lock at the start. A deferred transaction would take it at the first
  // write, leaving time for another process to change the version after it was read.
  auto tx = db(sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate));
  if (!tx) return std::unexpected(tx.error());
  // The version is read under the write lock: another process may have run this step since the
  // caller looked, and a step must never run twice.
  auto now = get_user_version(conn);
  if (!now) return std::unexpected(now.error());
  // Another process was faster. Nothing has been written, so the commit just ends the transaction,
  // and run_migrations reads the new version and goes on from there.
  if (*now != from) return db(tx->commit());
  log::info(kLogTarget, "{}", step.log_line);
  LW_TRY_VOID(step.run(conn));
  // Stored in the step's own transaction: if the number could lag behind, the step would run again
  // and, for example, step7 would fail on a column that exists.
  LW_TRY_VOID(set_user_version(conn, from + 1));
  return db(tx->commit());
}

// A file at version 12 runs step12, step13 and step14 and stops at 15; one already at 15 runs
// none.
Result<void> run_migrations(sqlite::Connection& conn) {
  auto version = get_user_version(conn);
  if (!version) return std::unexpected(version.error());
  std::int32_t v = *version;
  // A file written by a newer application is refused before a step touches it.
  if (v > kCurrentVersion)
    return std::unexpected(
        AppError::custom(fmt::format("数据库版本({})高于应用支持的版本({}), 请升级应用", v, kCurrentVersion)));
  while (v != kCurrentVersion) {
    // user_version is signed, so a negative number must be stopped before it is used as an index.
    if (v < 0) return std::unexpected(AppError::custom(fmt::format("未知的数据库版本: {}", v)));
    LW_TRY_VOID(run_migration_step(conn, v));
    // Read again instead of adding 1, because another process may have advanced the file by
    // several versions meanwhile.
    auto next = get_user_version(conn);
    if (!next) return std::unexpected(next.error());
    v = *next;
  }
  log::info(kLogTarget, "数据库迁移完成, 当前版本: {}", v);
  return {};
}

// Returns true when rows were deleted, which tells the caller to reopen the connection.
Result<bool> drop_stale_index_stats(sqlite::Connection& conn) {
  auto present = db(conn.query_row("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_stat1'",
                                   [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }));
  if (!present) return std::unexpected(present.error());
  // SQLite creates sqlite_stat1 on ANALYZE; without it the DELETE below would fail on a missing
  // table.
  if (*present == 0) return false;
  // An underscore is a wildcard in LIKE, so it is escaped. The pattern matches the full-text
  // index's internal tables such as notes_fts_data, but not notes_fts or notes.
  auto removed = db(conn.execute("DELETE FROM sqlite_stat1 WHERE tbl LIKE 'notes\\_fts\\_%' ESCAPE '\\'"));
  if (!removed) return std::unexpected(removed.error());
  return *removed > 0;
}

}  // namespace lorewell::database::schema

namespace lorewell::database {

namespace {

// Leaving the rollback journal needs the file to itself, and SQLite answers "database is locked" at
// once instead of waiting while another launch has it open: wait here as the busy timeout would.
Result<void> switch_to_wal(sqlite::Connection& conn) {
  // A steady clock keeps the deadline right when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(sqlite::kBusyTimeoutMs);
  for (;;) {
    auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
    // A failed prepare is put into the same result as a failed execute, so a single test covers a
    // lock met at either point.
    sqlite::Result<int> done = stmt ? stmt->execute() : sqlite::Result<int>(std::unexpected(stmt.error()));
    // Stops on success, on an error other than a busy database, or at the deadline; in the last
    // case the busy error itself is returned.
    if (done || done.error().code != SQLITE_BUSY || std::chrono::steady_clock::now() >= until)
      return drop_value(db(std::move(done)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<sqlite::Connection> open_with_pragmas(const std::filesystem::path& data_dir) {
  // A new database is the user's alone, whatever the umask; its journal files take its mode.
  const auto file = data_dir / kDatabaseFile;
  // O_EXCL limits this to a file that does not exist yet, so an existing database keeps its mode.
  // A failure is not reported here; the opening below gives the result. SQLite accepts the empty
  // file as a new database.
  if (int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  auto conn = db(sqlite::Connection::open(file));
  if (!conn) return conn;
  LW_TRY_VOID(switch_to_wal(*conn));
  // WAL mode is stored in the file, but foreign_keys belongs to the connection and is off by
  // default in SQLite, so it has to be set at each opening.
  LW_TRY_VOID(schema::set_pragma(*conn, "foreign_keys", "ON"));
  return conn;
}

}  // namespace

Result<sqlite::Connection> open_app_database(const std::filesystem::path& data_dir, SearchIndex search) {
  auto conn = open_with_pragmas(data_dir);
  if (!conn) return conn;
  // Comes first because the following calls need the current tables: note_templates, for one,
  // exists only from step6 on.
  LW_TRY_VOID(schema::run_migrations(*conn));
  LW_TRY_VOID(schema::replace_earlier_seed_html(*conn));
  ensure_extra_indexes(*conn);
  auto dropped = schema::drop_stale_index_stats(*conn);
  if (!dropped) return std::unexpected(dropped.error());
  if (*dropped) {
    // The statistics read, and the index's statements planned from them, live as long as the
    // connection: a fresh one starts without them.
    conn->close();
    conn = open_with_pragmas(data_dir);
    if (!conn) return conn;
  }
  // Must stay after the possible reopening, so that it works on the connection that is returned
  // and not on the closed one.
  if (search == SearchIndex::Attach) attach_search_index(*conn, data_dir / kDatabaseFile);
  return conn;
}

// Opens the file as it stands, without migrating it, so open_app_database has to have brought it
// up to date before.
Result<sqlite::Connection> open_second_connection(const std::filesystem::path& db_path) {
  return db(sqlite::Connection::open(db_path));
}

}  // namespace lorewell::database
