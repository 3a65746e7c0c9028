/*
 * Keeps the folder tree, stored as rows that point to their parent, and guards its shape on
 * changes. Moves first walk up from the new parent so that no folder ends up below itself, and
 * deletes count the contents first. Changes to a single existing folder report an unknown id
 * through the number of rows changed, with no lookup beforehand. Reading goes the other way: flat
 * sorted rows are nested in memory.
 */
#include "database/folders.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "database/rows.hpp"
#include "database/statement_helpers.hpp"

namespace lorewell::database {

namespace {

AppError folder_missing(std::int64_t id) { return AppError::not_found(fmt::format("文件夹 {} 不存在", id)); }

sqlite::Result<std::uint64_t> read_count(const sqlite::Row& r) { return sqlite::row_get_count(r, 0); }

// True when `folder` is `ancestor` or lies below it. A parent that cannot be read ends the walk,
// and so does a folder seen before: a cycle in the stored tree.
bool lies_within(sqlite::Connection& conn, std::int64_t folder, std::int64_t ancestor) {
  auto stmt = conn.prepare("SELECT parent_id FROM folders WHERE id = ?1");
  if (!stmt) return false;
  std::unordered_set<std::int64_t> seen;
  std::int64_t current = folder;
  for (;;) {
    // Tested before the parent is read, so a folder counts as lying within itself.
    if (current == ancestor) return true;
    // With stored parents 5 -> 6 -> 5 and ancestor 9, the walk sees 5, 6, then 5 again and stops
    // here instead of looping for ever.
    if (!seen.insert(current).second) return false;
    // SQLite refuses to bind a statement that has been stepped and not reset.
    stmt->reset();
    if (!stmt->bind(1, current)) return false;
    auto parent = stmt->single([](const sqlite::Row& r) { return r.get<std::optional<std::int64_t>>(0); });
    // The outer check covers a missing row or failed read, the inner one a NULL parent: the top
    // level was reached.
    if (!parent || !*parent) return false;
    current = **parent;
  }
}

}  // namespace

Result<Folder> insert_folder(DbMutex& mutex, std::string_view name, std::optional<std::int64_t> parent_id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  LW_TRY_VOID(
      drop_value(db((*conn)->execute("INSERT INTO folders (name, parent_id) VALUES (?1, ?2)", name, parent_id))));
  Folder folder;
  // Must be read under the same hold of the lock: another insert on this connection would replace
  // the id.
  folder.id = (*conn)->last_insert_rowid();
  folder.name = std::string(name);
  folder.parent_id = parent_id;
  return folder;
}

Result<void> rename_folder(DbMutex& mutex, std::int64_t id, std::string_view name) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // SQLite counts matched rows as changed even when the value is the same, so renaming a folder to
  // its present name still succeeds.
  return require_change((*conn)->execute("UPDATE folders SET name = ?1 WHERE id = ?2", name, id), folder_missing(id));
}

Result<void> delete_folder(DbMutex& mutex, std::int64_t id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // The emptiness check and the delete run together, so no note is filed in between.
  return in_transaction(
      **conn,
      [&]() -> Result<void> {
        // The immediate transaction takes SQLite's write lock before this first count, so a writer
        // on another connection cannot slip in either.
        auto children = db((*conn)->query_row("SELECT COUNT(*) FROM folders WHERE parent_id = ?1", read_count, id));
        if (!children) return std::unexpected(children.error());
        bool refused = *children > 0;
        if (!refused) {
          // Notes in the trash do not block the delete.
          auto notes = db(
              (*conn)->query_row("SELECT COUNT(*) FROM notes WHERE folder_id = ?1 AND is_deleted = 0", read_count, id));
          if (!notes) return std::unexpected(notes.error());
          refused = *notes > 0;
        }
        if (refused) return std::unexpected(AppError::invalid_input("该文件夹下还有子文件夹或笔记，请先清空后再删除"));
        return require_change((*conn)->execute("DELETE FROM folders WHERE id = ?1", id), folder_missing(id));
      },
      sqlite::Transaction::Kind::Immediate);
}

Result<std::vector<Folder>> list_folder_tree(DbMutex& mutex) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  auto rows = db((*conn)->query_list(
      "SELECT " +
          fields::select_list(fields::kFolderRow, "f.",
                              {{"note_count", "(SELECT COUNT(*) FROM notes WHERE folder_id = f.id)"}}) +
          " FROM folders f ORDER BY f.sort_order, f.name",
      read_folder_row));
  if (!rows) return std::unexpected(rows.error());
  return build_folder_tree(*rows, std::nullopt);
}

Result<void> move_folder(DbMutex& mutex, std::int64_t id, std::optional<std::int64_t> new_parent_id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // A move to the top level cannot make a cycle, so it needs no check.
  if (new_parent_id) {
    if (*new_parent_id == id) return std::unexpected(AppError::invalid_input("不能把文件夹移到自身"));
    // With 1 above 2 above 3, moving 1 under 3 walks 3, 2, 1, meets the moved folder and is
    // refused.
    if (lies_within(**conn, *new_parent_id, id))
      return std::unexpected(AppError::invalid_input("不能把文件夹移到自己的子孙中"));
  }
  return require_change((*conn)->execute("UPDATE folders SET parent_id = ?1 WHERE id = ?2", new_parent_id, id),
                        folder_missing(id));
}

Result<void> reorder_folders(DbMutex& mutex, std::span<const std::int64_t> ordered_ids) {
  if (ordered_ids.empty()) return {};
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return in_transaction(**conn, [&]() -> Result<void> {
    auto stmt = db((*conn)->prepare("UPDATE folders SET sort_order = ?1 WHERE id = ?2"));
    if (!stmt) return std::unexpected(stmt.error());
    // The list 7, 3, 9 gives folder 7 position 0, folder 3 position 1 and folder 9 position 2. An
    // id listed twice keeps its later position.
    for (std::size_t i = 0; i < ordered_ids.size(); ++i) {
      stmt->reset();
      LW_TRY_VOID(db(stmt->bind_all(static_cast<std::int64_t>(i), ordered_ids[i])));
      LW_TRY_VOID(drop_value(db(stmt->execute())));
    }
    return {};
  });
}

}  // namespace lorewell::database
