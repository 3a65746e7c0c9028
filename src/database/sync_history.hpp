// The sync_history statements: a row is inserted when a run starts and finished when it ends, and
// the page lists the newest rows. Each call takes the connection's lock for its own statement;
// callers must not hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/notes.hpp"
#include "models/sync.hpp"

namespace lorewell::database {

// Inserts a running row; its id, read under the same hold of the lock.
Result<std::int64_t> insert_sync_history(DbMutex& db, std::string_view direction);
// Completes the row; an id that matches no row changes nothing.
Result<void> finish_sync_history(DbMutex& db, std::int64_t id, bool success, const std::optional<std::string>& error,
                                 std::string_view stats_json);
// Inserts a row that is already finished, with the given start time; for a run whose database was
// replaced while it ran, so its row belongs in the database that remains.
Result<std::int64_t> insert_finished_sync_history(DbMutex& db, std::string_view direction, std::string_view started_at,
                                                  bool success, const std::optional<std::string>& error,
                                                  std::string_view stats_json);
// The row's started_at text.
Result<std::string> sync_history_started_at(DbMutex& db, std::int64_t id);
// Newest first; a negative limit lists every row.
Result<std::vector<SyncHistoryItem>> list_sync_history(DbMutex& db, std::int64_t limit);

}  // namespace lorewell::database
