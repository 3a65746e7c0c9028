/*
 * Streams stored note contents to a callback straight from SQLite's buffer.
 */
#include "database/images.hpp"

namespace lorewell::database {

Result<void> visit_note_texts(sqlite::Connection& conn, const std::function<bool(std::string_view)>& visit) {
  auto stmt = db(conn.prepare("SELECT content FROM notes WHERE content IS NOT NULL"));
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto more = db(stmt->step());
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    // The buffer is valid only until the next step, so `visit` must copy what it keeps.
    // Zero-length content may give a null pointer, passed on as an empty view.
    auto* data = reinterpret_cast<const char*>(sqlite3_column_blob(stmt->raw(), 0));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt->raw(), 0));
    if (!visit(data ? std::string_view(data, size) : std::string_view())) return {};
  }
}

}  // namespace lorewell::database
