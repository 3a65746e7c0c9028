// Statements of the notes table: insert, read, update and list notes, the trash and daily notes.
// Functions taking the DbMutex lock it themselves and hold it only for their statements; those
// taking a Connection run on a connection the caller has locked. Lists of notes follow the shared
// paging rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// ---- Editing and listing -------------------------------------------------------------------

// Moves a live note to the trash; NotFound "笔记 {} 不存在或已在回收站" otherwise. updated_at stays.
Result<void> mark_note_deleted(DbMutex& db, std::int64_t id);

// Replaces title, content and folder (trashed notes too) and returns the row; NotFound "笔记 {} 不存在".
// The title and body a save was made from. When given and the stored note no longer holds
// them (another window saved since), nothing is written and the save fails with
// kNoteChangedElsewhere, so an older copy never silently replaces a newer one.
struct NoteBase {
  std::string title;
  std::string content;
};
inline constexpr std::string_view kNoteChangedElsewhere = "笔记已在别处修改";
Result<Note> update_note(DbMutex& db, std::int64_t id, const NoteInput& input,
                         const std::optional<NoteBase>& base = std::nullopt);
// Flips the pin of a live note and returns the new state; NotFound "笔记 {} 不存在".
Result<bool> toggle_pin(DbMutex& db, std::int64_t id);
// Files a live note in the folder (none: no folder); NotFound "笔记 {} 不存在".
Result<void> move_note_to_folder(DbMutex& db, std::int64_t note_id, std::optional<std::int64_t> folder_id);
// Live notes, newest change first, filtered by folder and by a title keyword (LIKE, as typed).
Result<PageResult> list_notes(DbMutex& db, const NoteQuery& query);
// The number of live notes (is_deleted = 0), exact, in well under a millisecond while the trash
// is small.
Result<std::uint64_t> count_live_notes(sqlite::Connection& conn);

// ---- Trash ----------------------------------------------------------------------------------

// Moves every live note to the trash; the number moved.
Result<std::uint64_t> trash_all_notes(DbMutex& db);
// Brings a trashed note back; NotFound "笔记 {} 不存在或不在回收站" otherwise.
Result<void> restore_note(DbMutex& db, std::int64_t id);
// Trashed notes with their deletion times, the most recently trashed first.
Result<TrashPage> list_trash(DbMutex& db, std::optional<std::uint64_t> page, std::optional<std::uint64_t> page_size);

// A note deleted for good: what its files are found by.
struct DeletedNote {
  std::int64_t id = 0;
  std::optional<std::string> source_file_path;
};
// Deletes one trashed note and returns its recorded source path; NotFound "笔记 {} 不存在或不在回收站"
// when the note is live or missing.
Result<DeletedNote> delete_trashed_note(DbMutex& db, std::int64_t id);
// Deletes every trashed note; the rows deleted, each with its source path.
Result<std::vector<DeletedNote>> delete_all_trashed(DbMutex& db);

// ---- Daily notes ------------------------------------------------------------------------------

// The live daily note of the day (the first SQLite returns when several exist).
Result<std::optional<Note>> find_daily_note(sqlite::Connection& conn, std::string_view date);
Result<std::optional<Note>> find_daily_note(DbMutex& db, std::string_view date);
// The live daily note of the day, created with the title "{} 的日记" and empty content if missing.
Result<Note> get_or_create_daily_note(DbMutex& db, std::string_view date);
// The days of the month with a live daily note, latest first, repeated when a day has several.
Result<std::vector<std::string>> list_daily_dates(DbMutex& db, std::int32_t year, std::int32_t month);

}  // namespace lorewell::database
