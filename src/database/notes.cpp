#include "database/notes.hpp"

#include <fmt/format.h>

#include "database/rows.hpp"
#include "database/statement_helpers.hpp"

namespace lorewell::database {

namespace {
const std::string kSelectById = std::string(kNoteColumns) + " FROM notes WHERE id = ?1";
}

Result<Note> query_note_by_id(sqlite::Connection& conn, std::int64_t id) {
  return db(conn.query_row(kSelectById, read_note_row, id));
}

Result<Note> insert_note_row(sqlite::Connection& conn, const NoteInput& input) {
  LW_TRY_VOID(db(conn.execute("INSERT INTO notes (title, content, folder_id) VALUES (?1, ?2, ?3)", input.title,
                              input.content, input.folder_id)));
  return query_note_by_id(conn, conn.last_insert_rowid());
}

Result<void> set_note_source_file(sqlite::Connection& conn, std::int64_t id, std::optional<std::string_view> path,
                                  std::string_view type) {
  return require_change(
      conn.execute("UPDATE notes SET source_file_path = ?1, source_file_type = ?2 WHERE id = ?3", path, type, id),
      AppError::not_found(fmt::format("笔记 {} 不存在", id)));
}

Result<Note> insert_note(DbMutex& mutex, const NoteInput& input) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // The insert and its read-back succeed or fail together.
  return in_transaction(**conn, [&] { return insert_note_row(**conn, input); });
}

Result<void> update_note_source_file(DbMutex& mutex, std::int64_t id, std::optional<std::string_view> path,
                                     std::string_view type) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return set_note_source_file(**conn, id, path, type);
}

Result<std::optional<Note>> fetch_note(DbMutex& mutex, std::int64_t id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  auto stmt = db((*conn)->prepare(kSelectById));
  if (!stmt) return std::unexpected(stmt.error());
  if (!stmt->bind(1, id)) return std::optional<Note>{};
  auto note = stmt->single(read_note_row);
  if (!note) return std::optional<Note>{};
  return std::optional<Note>(std::move(*note));
}

}  // namespace lorewell::database
