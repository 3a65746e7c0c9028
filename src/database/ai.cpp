#include "database/ai.hpp"

#include <fmt/format.h>

#include "database/statement_helpers.hpp"
#include "database/with_connection.hpp"

namespace lorewell::database {

namespace {

constexpr std::string_view kModelColumns =
    "SELECT id, name, provider, api_url, api_key, model_id, is_default, created_at\n             ";
constexpr std::string_view kMessageColumns =
    "SELECT id, conversation_id, role, content, references_json, created_at\n             ";

const std::string kListModels = std::string(kModelColumns) + "FROM ai_models ORDER BY is_default DESC, created_at";
const std::string kModelById = std::string(kModelColumns) + "FROM ai_models WHERE id = ?1";
const std::string kDefaultModel = std::string(kModelColumns) + "FROM ai_models WHERE is_default = 1 LIMIT 1";
const std::string kMessageById = std::string(kMessageColumns) + "FROM ai_messages WHERE id = ?1";
const std::string kMessagesOf =
    std::string(kMessageColumns) + "FROM ai_messages WHERE conversation_id = ?1 ORDER BY created_at";

Result<void> execute_ignoring_count(DbMutex& mutex, std::string_view sql, const auto&... params) {
  return with_connection(mutex, [&](sqlite::Connection& conn) -> Result<void> {
    return drop_value(db(conn.execute(sql, params...)));
  });
}

}  // namespace

Result<std::vector<AiModel>> list_ai_models(DbMutex& mutex) {
  return with_connection(mutex, [](sqlite::Connection& conn) { return db(conn.query_list(kListModels, read_ai_model_row)); });
}

Result<std::int64_t> insert_ai_model(DbMutex& mutex, const AiModelInput& in) {
  return with_connection(mutex, [&](sqlite::Connection& conn) -> Result<std::int64_t> {
    LW_TRY_VOID(db(conn.execute("INSERT INTO ai_models (name, provider, api_url, api_key, model_id)\n"
                                "             VALUES (?1, ?2, ?3, ?4, ?5)",
                                in.name, in.provider, in.api_url, in.api_key, in.model_id)));
    return conn.last_insert_rowid();
  });
}

Result<void> update_ai_model(DbMutex& mutex, std::int64_t id, const AiModelInput& in) {
  return execute_ignoring_count(mutex,
                                "UPDATE ai_models SET name = ?1, provider = ?2, api_url = ?3, api_key = ?4, "
                                "model_id = ?5\n             WHERE id = ?6",
                                in.name, in.provider, in.api_url, in.api_key, in.model_id, id);
}

Result<void> delete_ai_model(DbMutex& mutex, std::int64_t id) {
  return execute_ignoring_count(mutex, "DELETE FROM ai_models WHERE id = ?1", id);
}

Result<void> set_default_ai_model(DbMutex& mutex, std::int64_t id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    // Both updates or neither: a failure, or an id without a model, keeps the old default.
    return in_transaction(conn, [&]() -> Result<void> {
      LW_TRY_VOID(db(conn.execute("UPDATE ai_models SET is_default = 0")));
      return require_change(conn.execute("UPDATE ai_models SET is_default = 1 WHERE id = ?1", id),
                            AppError::custom(fmt::format("模型 {} 不存在", id)));
    });
  });
}

Result<AiModel> get_ai_model(DbMutex& mutex, std::int64_t id) {
  return with_connection(mutex,
                         [&](sqlite::Connection& conn) { return db(conn.query_row(kModelById, read_ai_model_row, id)); });
}

Result<AiModel> get_default_ai_model(DbMutex& mutex) {
  return with_connection(mutex,
                         [](sqlite::Connection& conn) { return db(conn.query_row(kDefaultModel, read_ai_model_row)); });
}

Result<std::vector<AiConversation>> list_ai_conversations(DbMutex& mutex) {
  return with_connection(mutex, [](sqlite::Connection& conn) {
    return db(conn.query_list("SELECT id, title, model_id, created_at, updated_at\n"
                              "             FROM ai_conversations ORDER BY updated_at DESC",
                              read_ai_conversation_row));
  });
}

Result<AiConversation> insert_ai_conversation(DbMutex& mutex, std::string_view title, std::int64_t model_id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) -> Result<AiConversation> {
    LW_TRY_VOID(db(conn.execute("INSERT INTO ai_conversations (title, model_id) VALUES (?1, ?2)", title, model_id)));
    return db(conn.query_row("SELECT id, title, model_id, created_at, updated_at FROM ai_conversations WHERE id = ?1",
                             read_ai_conversation_row, conn.last_insert_rowid()));
  });
}

Result<void> delete_ai_conversation(DbMutex& mutex, std::int64_t id) {
  return execute_ignoring_count(mutex, "DELETE FROM ai_conversations WHERE id = ?1", id);
}

Result<void> rename_ai_conversation(DbMutex& mutex, std::int64_t id, std::string_view title) {
  return execute_ignoring_count(
      mutex, "UPDATE ai_conversations SET title = ?1, updated_at = datetime('now', 'localtime') WHERE id = ?2", title,
      id);
}

Result<void> update_ai_conversation_model(DbMutex& mutex, std::int64_t id, std::int64_t model_id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    return require_change(
        conn.execute(
            "UPDATE ai_conversations SET model_id = ?1, updated_at = datetime('now', 'localtime') WHERE id = ?2",
            model_id, id),
        AppError::custom(fmt::format("对话 {} 不存在", id)));
  });
}

Result<std::int64_t> get_conversation_model_id(DbMutex& mutex, std::int64_t conversation_id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    return db(conn.query_row("SELECT model_id FROM ai_conversations WHERE id = ?1",
                             [](const sqlite::Row& row) { return row.get<std::int64_t>(0); }, conversation_id));
  });
}

Result<void> title_untitled_conversation(DbMutex& mutex, std::int64_t conversation_id, std::string_view title) {
  return execute_ignoring_count(mutex,
                                "UPDATE ai_conversations\n SET title = ?1, updated_at = datetime('now', 'localtime')\n "
                                "WHERE id = ?2 AND title = '新对话'",
                                title, conversation_id);
}

Result<void> touch_ai_conversation(DbMutex& mutex, std::int64_t conversation_id) {
  return execute_ignoring_count(
      mutex, "UPDATE ai_conversations SET updated_at = datetime('now', 'localtime') WHERE id = ?1", conversation_id);
}

Result<AiMessage> insert_ai_message(DbMutex& mutex, std::int64_t conversation_id, std::string_view role,
                                    std::string_view content, const std::optional<std::string>& references) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    // The insert and its read-back succeed or fail together.
    return in_transaction(conn, [&]() -> Result<AiMessage> {
      LW_TRY_VOID(db(conn.execute("INSERT INTO ai_messages (conversation_id, role, content, references_json)\n"
                                  "             VALUES (?1, ?2, ?3, ?4)",
                                  conversation_id, role, content, references)));
      return db(conn.query_row(kMessageById, read_ai_message_row, conn.last_insert_rowid()));
    });
  });
}

Result<std::vector<AiMessage>> query_ai_messages(DbMutex& mutex, std::int64_t conversation_id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    return db(conn.query_list(kMessagesOf, read_ai_message_row, conversation_id));
  });
}

Result<void> delete_ai_message(DbMutex& mutex, std::int64_t message_id) {
  return execute_ignoring_count(mutex, "DELETE FROM ai_messages WHERE id = ?1", message_id);
}

Result<std::vector<RetrievalRow>> query_notes_by_patterns(sqlite::Connection& conn,
                                                          const std::vector<std::string>& patterns,
                                                          std::int64_t limit) {
  std::string score;
  std::string conditions;
  for (std::size_t i = 1; i <= patterns.size(); ++i) {
    if (i > 1) {
      score += " + ";
      conditions += " OR ";
    }
    fmt::format_to(std::back_inserter(score), "(CASE WHEN n.title LIKE ?{0} OR n.content LIKE ?{0} THEN 1 ELSE 0 END)",
                   i);
    fmt::format_to(std::back_inserter(conditions), "(n.title LIKE ?{0} OR n.content LIKE ?{0})", i);
  }
  std::string sql = fmt::format(
      "SELECT n.id, n.title, n.content, ({}) AS hits\n"
      "FROM notes n\n"
      "WHERE n.is_deleted = 0 AND ({})\n"
      "ORDER BY hits DESC, n.updated_at DESC\n"
      "LIMIT ?{}",
      score, conditions, patterns.size() + 1);
  auto stmt = db(conn.prepare(sql));
  if (!stmt) return std::unexpected(stmt.error());
  for (std::size_t i = 0; i < patterns.size(); ++i)
    LW_TRY_VOID(db(stmt->bind(static_cast<int>(i + 1), patterns[i])));
  LW_TRY_VOID(db(stmt->bind(static_cast<int>(patterns.size() + 1), limit)));
  return collect_skipping(*stmt, read_retrieval_row);
}

Result<std::vector<RetrievalRow>> query_notes_by_match(sqlite::Connection& conn, std::string_view match,
                                                       std::int64_t limit) {
  auto stmt = db(conn.prepare(
      "SELECT n.id, n.title, n.content\n"
      "FROM notes_fts fts\n"
      "JOIN notes n ON n.id = fts.rowid\n"
      "WHERE notes_fts MATCH ?1\n"
      "AND n.is_deleted = 0\n"
      "ORDER BY rank\n"
      "LIMIT ?2"));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(db(stmt->bind_all(match, limit)));
  return collect_skipping(*stmt, read_retrieval_row);
}

}  // namespace lorewell::database
