/*
 * Runs the SQL for tags and for the pairs that attach them to notes. SQLite results pass through
 * db() or require_change, so callers see either an AppError or a ready value. The reads that count
 * or page notes test is_deleted = 0 themselves, because a pair can point at a note flagged as
 * deleted.
 */
#include "database/tags.hpp"

#include <fmt/format.h>

#include "database/rows.hpp"
#include "database/statement_helpers.hpp"

namespace lorewell::database {

namespace {

AppError tag_not_found(std::int64_t id) { return AppError::not_found(fmt::format("标签 {} 不存在", id)); }

}  // namespace

Result<Tag> insert_tag(sqlite::Connection& conn, std::string_view name, std::optional<std::string_view> color) {
  LW_TRY_VOID(db(conn.execute("INSERT INTO tags (name, color) VALUES (?1, ?2)", name, color)));
  // The tag is put together from the arguments, not read back. The id has to be taken before any
  // other insert on this connection, which would replace it.
  return Tag{conn.last_insert_rowid(), std::string(name), color ? std::optional<std::string>(*color) : std::nullopt, 0};
}

// The left join keeps tags without a live note, and IFNULL turns their missing count into 0. A tag
// paired with three notes, one of them deleted, counts 2.
Result<std::vector<Tag>> list_tags(sqlite::Connection& conn) {
  // Pairs are counted against the set of live note ids (read from the covering index on
  // is_deleted) rather than by looking up each pair's note row, which on a large library means
  // one random read of the notes table per pair.
  return db(conn.query_list(
      "SELECT " + fields::select_list(fields::kTag, "t.", {{"note_count", "IFNULL(c.live, 0)"}}) +
          " FROM tags t "
          "LEFT JOIN (SELECT tag_id, COUNT(*) AS live FROM note_tags "
          "WHERE note_id IN (SELECT id FROM notes WHERE is_deleted = 0) GROUP BY tag_id) c ON c.tag_id = t.id "
          "ORDER BY note_count DESC, t.name ASC",
      read_tag_row));
}

Result<void> rename_tag(sqlite::Connection& conn, std::int64_t id, std::string_view name) {
  return require_change(conn.execute("UPDATE tags SET name = ?1 WHERE id = ?2", name, id), tag_not_found(id));
}

Result<void> delete_tag(sqlite::Connection& conn, std::int64_t id) {
  return in_transaction(conn, [&]() -> Result<void> {
    // Pairs go first so that no row still refers to the tag when it is deleted.
    LW_TRY_VOID(db(conn.execute("DELETE FROM note_tags WHERE tag_id = ?1", id)));
    return require_change(conn.execute("DELETE FROM tags WHERE id = ?1", id), tag_not_found(id));
  });
}

Result<void> add_tag_to_note(sqlite::Connection& conn, std::int64_t note_id, std::int64_t tag_id) {
  return drop_value(
      db(conn.execute("INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?1, ?2)", note_id, tag_id)));
}

// The change count is dropped, so removing a pair that does not exist succeeds.
Result<void> remove_tag_from_note(sqlite::Connection& conn, std::int64_t note_id, std::int64_t tag_id) {
  return drop_value(db(conn.execute("DELETE FROM note_tags WHERE note_id = ?1 AND tag_id = ?2", note_id, tag_id)));
}

// nt picks the note's tags and nt2 fans each out to all its pairs. The is_deleted test sits in the
// ON clause so that a deleted note gives a NULL n.id, which COUNT skips; in a WHERE it would drop
// tags without live notes.
Result<std::vector<Tag>> note_tags(sqlite::Connection& conn, std::int64_t note_id) {
  return db(conn.query_list("SELECT " + fields::select_list(fields::kTag, "t.", {{"note_count", "COUNT(n.id)"}}) +
                                " FROM tags t "
                                "INNER JOIN note_tags nt ON t.id = nt.tag_id AND nt.note_id = ?1 "
                                "LEFT JOIN note_tags nt2 ON t.id = nt2.tag_id "
                                "LEFT JOIN notes n ON nt2.note_id = n.id AND n.is_deleted = 0 "
                                "GROUP BY t.id ORDER BY t.name ASC",
                            read_tag_row, note_id));
}

// The count and the page query must keep the same conditions, or the total would not match the
// rows.
Result<PageResult> list_notes_by_tag(sqlite::Connection& conn, std::int64_t tag_id, const Paging& paging) {
  auto total = db(conn.query_row(
      "SELECT COUNT(*) FROM note_tags nt INNER JOIN notes n ON nt.note_id = n.id AND n.is_deleted = 0 "
      "WHERE nt.tag_id = ?1",
      [](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); }, tag_id));
  if (!total) return std::unexpected(total.error());
  static const std::string kItems =
      "SELECT " + fields::select_list(fields::kNote, "n.") +
      " FROM notes n INNER JOIN note_tags nt ON n.id = nt.note_id WHERE nt.tag_id = ?1 AND n.is_deleted = 0 "
      "ORDER BY n.updated_at DESC LIMIT ?2 OFFSET ?3";
  auto items = db(conn.query_list(kItems, read_note_row, tag_id, paging.page_size, paging.offset()));
  if (!items) return std::unexpected(items.error());
  return PageResult{std::move(*items), *total, paging.page, paging.page_size};
}

}  // namespace lorewell::database
