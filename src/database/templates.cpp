/*
 * Keeps note templates in their table and hands back rows as stored. The exported functions lock
 * the mutex first and hold the guard until they return, so a write and its read-back run under one
 * hold of the lock. Both go through read_template, inside a transaction.
 */
#include "database/templates.hpp"

#include <fmt/format.h>

#include "database/rows.hpp"
#include "database/statement_helpers.hpp"

namespace lorewell::database {

namespace {

const std::string kSelectTemplates = "SELECT " + fields::select_list(fields::kNoteTemplate) + " FROM note_templates";

AppError template_missing(std::int64_t id) { return AppError::not_found(fmt::format("模板 {} 不存在", id)); }

// Takes the connection, not the mutex, because its callers already hold the lock. Calling
// get_template_row from them would lock a second time.
Result<NoteTemplate> read_template(sqlite::Connection& conn, std::int64_t id) {
  return db(conn.query_row(kSelectTemplates + " WHERE id = ?1", read_note_template_row, id));
}

}  // namespace

Result<std::vector<NoteTemplate>> list_templates(DbMutex& mutex) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return db((*conn)->query_list(kSelectTemplates + " ORDER BY id", read_note_template_row));
}

Result<NoteTemplate> get_template_row(DbMutex& mutex, std::int64_t id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return read_template(**conn, id);
}

Result<NoteTemplate> insert_template(DbMutex& mutex, const NoteTemplateInput& input) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // The insert and its read-back succeed or fail together.
  return in_transaction(**conn, [&]() -> Result<NoteTemplate> {
    LW_TRY_VOID(
        drop_value(db((*conn)->execute("INSERT INTO note_templates (name, description, content) VALUES (?1, ?2, ?3)",
                                       input.name, input.description, input.content))));
    // The row id is still that of the insert above, as no other insert runs in between under this
    // lock.
    return read_template(**conn, (*conn)->last_insert_rowid());
  });
}

Result<NoteTemplate> update_template(DbMutex& mutex, std::int64_t id, const NoteTemplateInput& input) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return in_transaction(**conn, [&]() -> Result<NoteTemplate> {
    // The change check comes before the read-back, so an unknown id is reported as NotFound and
    // not as the no-rows error of read_template.
    LW_TRY_VOID(require_change((*conn)->execute("UPDATE note_templates SET name = ?1, description = ?2, content = ?3 "
                                                "WHERE id = ?4",
                                                input.name, input.description, input.content, id),
                               template_missing(id)));
    return read_template(**conn, id);
  });
}

Result<void> delete_template(DbMutex& mutex, std::int64_t id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return require_change((*conn)->execute("DELETE FROM note_templates WHERE id = ?1", id), template_missing(id));
}

}  // namespace lorewell::database
