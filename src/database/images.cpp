#include "database/images.hpp"

namespace lorewell::database {

Result<std::string> image_reference_text(sqlite::Connection& conn) {
  auto stmt = db(conn.prepare("SELECT content FROM notes WHERE content IS NOT NULL"));
  if (!stmt) return std::unexpected(stmt.error());
  std::string text;
  bool first = true;
  for (;;) {
    auto more = db(stmt->step());
    if (!more) return std::unexpected(more.error());
    if (!*more) return text;
    auto* data = reinterpret_cast<const char*>(sqlite3_column_blob(stmt->raw(), 0));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt->raw(), 0));
    if (!first) text.push_back('\n');
    first = false;
    if (data) text.append(data, size);
  }
}

}  // namespace lorewell::database
