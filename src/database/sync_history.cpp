/*
 * Keeps a log of sync runs in the sync_history table. A run is either opened as a row marked
 * unsuccessful and closed later through the id that the insert returned, or written once, already
 * finished. Each function takes the connection's lock for its own statement only, so other work
 * may use the connection between the opening and the closing of a run.
 */
#include "database/sync_history.hpp"

#include "database/rows.hpp"

namespace lorewell::database {

// Success starts at 0 and the stats as an empty JSON object, so a run that never reaches
// finish_sync_history stays recorded as unsuccessful.
Result<std::int64_t> insert_sync_history(DbMutex& mutex, std::string_view direction) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  LW_TRY_VOID(
      db((*conn)->execute("INSERT INTO sync_history (direction, started_at, success, stats_json)\n"
                          "             VALUES (?1, datetime('now', 'localtime'), 0, '{}')",
                          direction)));
  // The row id belongs to the connection, not to the statement: the lock must still be held here,
  // or another thread's insert could replace it.
  return (*conn)->last_insert_rowid();
}

Result<void> finish_sync_history(DbMutex& mutex, std::int64_t id, bool success, const std::optional<std::string>& error,
                                 std::string_view stats_json) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // The count of changed rows is dropped, so an id that matches no row still gives success.
  return drop_value(
      db((*conn)->execute("UPDATE sync_history\n"
                          "             SET finished_at = datetime('now', 'localtime'),\n"
                          "                 success = ?2,\n"
                          "                 error = ?3,\n"
                          "                 stats_json = ?4\n"
                          "             WHERE id = ?1",
                          id, success, error, stats_json)));
}

// Only the finish time comes from the clock; started_at is stored as given and should have the
// "YYYY-MM-DD HH:MM:SS" local form of the other rows, since the list sorts it as text.
Result<std::int64_t> insert_finished_sync_history(DbMutex& mutex, std::string_view direction,
                                                  std::string_view started_at, bool success,
                                                  const std::optional<std::string>& error,
                                                  std::string_view stats_json) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  LW_TRY_VOID(
      db((*conn)->execute("INSERT INTO sync_history (direction, started_at, finished_at, success, error, stats_json) "
                          "VALUES (?1, ?2, datetime('now', 'localtime'), ?3, ?4, ?5)",
                          direction, started_at, success, error, stats_json)));
  return (*conn)->last_insert_rowid();
}

Result<std::string> sync_history_started_at(DbMutex& mutex, std::int64_t id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return db((*conn)->query_row(
      "SELECT started_at FROM sync_history WHERE id = ?1", [](const sqlite::Row& r) { return r.get<std::string>(0); },
      id));
}

// A limit of 0 gives an empty list, and SQLite takes a negative one as no limit.
Result<std::vector<SyncHistoryItem>> list_sync_history(DbMutex& mutex, std::int64_t limit) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return db((*conn)->query_list("SELECT " + fields::select_list(fields::kSyncHistoryItem) +
                                    " FROM sync_history"
                                    // Times are to the second: runs of one second stay newest first.
                                    " ORDER BY started_at DESC, id DESC LIMIT ?1",
                                read_sync_history_row, limit));
}

}  // namespace lorewell::database
