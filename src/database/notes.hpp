// The shared note statements: insert a note, record its source file, read it by id. The first
// three take the connection's lock themselves and hold it only for their statements; the others
// run on a connection the caller has locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "models/inputs.hpp"
#include "models/library.hpp"
#include "state.hpp"

namespace lorewell::database {

using DbMutex = PoisonMutex<sqlite::Connection>;

// Inserts the note (unchecked; callers validate) and returns the row read back before unlocking.
Result<Note> insert_note(DbMutex& db, const NoteInput& input);
// Sets source_file_path (NULL when absent) and source_file_type; NotFound "笔记 {} 不存在" when no row changed.
Result<void> update_note_source_file(DbMutex& db, std::int64_t id, std::optional<std::string_view> path,
                                     std::string_view type);
// The note, trashed or not; none when there is no such row or it cannot be read.
Result<std::optional<Note>> fetch_note(DbMutex& db, std::int64_t id);
// REQUIRES: the caller holds the lock. No row is the "Query returned no rows" database error.
Result<Note> query_note_by_id(sqlite::Connection& conn, std::int64_t id);
// The two writes above on a connection the caller has locked, for callers that run them inside
// a transaction of their own. REQUIRES: the caller holds the lock.
Result<Note> insert_note_row(sqlite::Connection& conn, const NoteInput& input);
Result<void> set_note_source_file(sqlite::Connection& conn, std::int64_t id, std::optional<std::string_view> path,
                                  std::string_view type);

}  // namespace lorewell::database
