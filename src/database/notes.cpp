/*
 * Runs the SQL behind the note library: saving, listing, trashing, restoring and purging notes,
 * and keeping one note per day. A typical call locks the mutex, passes a lock failure straight
 * back, and works on the connection while the guard lives; steps shared between operations take
 * the bare connection, so they can join a lock and transaction already open. The is_deleted flag
 * splits the table into live notes and trash, and rows are removed for good only while it is 1.
 * Single-note changes put their conditions in the WHERE clause and treat "no row changed" as not
 * found, so no separate existence check is needed.
 */
#include "database/notes.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "database/rows.hpp"
#include "database/statement_helpers.hpp"

namespace lorewell::database {

namespace {

// Also used where the UPDATE requires is_deleted = 0, so for pinning and moving a trashed note is
// reported as missing too.
AppError note_missing(std::int64_t id) { return AppError::not_found(fmt::format("笔记 {} 不存在", id)); }
AppError not_in_trash(std::int64_t id) { return AppError::not_found(fmt::format("笔记 {} 不存在或不在回收站", id)); }

// The trailing space lets clauses be appended directly. Results go through read_note_row, so the
// column list and that reader have to change together.
const std::string kSelectNotes = "SELECT " + fields::select_list(fields::kNote) + " FROM notes ";
// Built from kSelectNotes, which must stay defined above it: namespace-scope strings in one source
// file are initialised in order of definition. It has no is_deleted condition, so trashed notes
// are found as well.
const std::string kSelectById = kSelectNotes + "WHERE id = ?1";
// Two live daily notes of one date can exist (an import, an old bug); the oldest is the day's note.
const std::string kSelectDaily =
    kSelectNotes + "WHERE is_daily = 1 AND daily_date = ?1 AND is_deleted = 0 ORDER BY id LIMIT 1";

using Param = std::variant<std::int64_t, std::string>;

// Binds the values in order from ?1.
Result<void> bind_params(sqlite::Statement& stmt, const std::vector<Param>& params) {
  int index = 0;
  // The index rises before each bind, so params[0] goes to ?1 and params[1] to ?2. The first
  // failed bind ends the loop and is returned.
  for (const auto& p : params) LW_TRY_VOID(db(std::visit([&](const auto& v) { return stmt.bind(++index, v); }, p)));
  return {};
}

}  // namespace

Result<Note> query_note_by_id(sqlite::Connection& conn, std::int64_t id) {
  return db(conn.query_row(kSelectById, read_note_row, id));
}

Result<Note> insert_note_row(sqlite::Connection& conn, const NoteInput& input) {
  // Columns not named here take the table's defaults, so the caller can learn the id and those
  // values only from the read-back.
  LW_TRY_VOID(db(conn.execute("INSERT INTO notes (title, content, folder_id) VALUES (?1, ?2, ?3)", input.title,
                              input.content, input.folder_id)));
  // last_insert_rowid belongs to the connection, so the lock must be held from the insert to here;
  // another insert in between would make this return the wrong note.
  return query_note_by_id(conn, conn.last_insert_rowid());
}

Result<void> set_note_source_file(sqlite::Connection& conn, std::int64_t id, std::optional<std::string_view> path,
                                  std::string_view type) {
  // Leaves updated_at alone, so recording a source file does not move the note up the list. The
  // type is written even when the path is absent.
  return require_change(
      conn.execute("UPDATE notes SET source_file_path = ?1, source_file_type = ?2 WHERE id = ?3", path, type, id),
      note_missing(id));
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
  // From here on a failure yields an empty optional; only a failed lock or prepare is reported as
  // an error. Callers that need the reason use query_note_by_id, which keeps it.
  if (!stmt->bind(1, id)) return std::optional<Note>{};
  auto note = stmt->single(read_note_row);
  if (!note) return std::optional<Note>{};
  return std::optional<Note>(std::move(*note));
}

Result<void> mark_note_deleted(DbMutex& mutex, std::int64_t id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // Requiring is_deleted = 0 protects the first deletion time: trashing a note twice changes no
  // row the second time and leaves deleted_at as it was.
  return require_change(
      (*conn)->execute(
          "UPDATE notes SET is_deleted = 1, deleted_at = datetime('now', 'localtime') WHERE id = ?1 AND is_deleted = 0",
          id),
      AppError::not_found(fmt::format("笔记 {} 不存在或已在回收站", id)));
}

Result<Note> update_note(DbMutex& mutex, std::int64_t id, const NoteInput& input, const std::optional<NoteBase>& base) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // The read-back belongs to the change: if it fails, the change is undone.
  return in_transaction(**conn, [&]() -> Result<Note> {
    // The comparison shares the lock and the transaction with the UPDATE, so no other user of this
    // mutex can save between them. With base content "x" and stored content "y" the save stops
    // before writing. The folder is not compared: a move made elsewhere does not block the save,
    // and input.folder_id replaces it.
    if (base) {
      auto stored = query_note_by_id(**conn, id);
      if (!stored) return std::unexpected(stored.error());
      if (stored->title != base->title || stored->content != base->content)
        return std::unexpected(AppError::custom(std::string(kNoteChangedElsewhere)));
    }
    // updated_at is set even when the text is unchanged, so every successful save brings the note
    // to the front. The time has whole seconds, so two saves can tie; the lists then order by id.
    LW_TRY_VOID(require_change((*conn)->execute("UPDATE notes SET title = ?1, content = ?2, folder_id = ?3, "
                                                "updated_at = datetime('now', 'localtime') WHERE id = ?4",
                                                input.title, input.content, input.folder_id, id),
                               note_missing(id)));
    return query_note_by_id(**conn, id);
  });
}

Result<bool> toggle_pin(DbMutex& mutex, std::int64_t id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // CASE turns 0 into 1 and any other value into 0, so the stored pin is 0 or 1 after each flip.
  LW_TRY_VOID(
      require_change((*conn)->execute("UPDATE notes SET is_pinned = CASE WHEN is_pinned = 0 THEN 1 ELSE 0 END, "
                                      "updated_at = datetime('now', 'localtime') WHERE id = ?1 AND is_deleted = 0",
                                      id),
                     note_missing(id)));
  // Needs no is_deleted condition: the UPDATE has just matched a live row and the lock is still
  // held.
  return db((*conn)->query_row(
      "SELECT is_pinned FROM notes WHERE id = ?1",
      [](const sqlite::Row& r) -> sqlite::Result<bool> {
        auto v = r.get<std::int64_t>(0);
        if (!v) return std::unexpected(v.error());
        return *v != 0;
      },
      id));
}

Result<void> move_note_to_folder(DbMutex& mutex, std::int64_t note_id, std::optional<std::int64_t> folder_id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // Moving counts as a change: updated_at is renewed, and the note goes to the front of the
  // newest-first list.
  return require_change(
      (*conn)->execute(
          "UPDATE notes SET folder_id = ?1, updated_at = datetime('now', 'localtime') WHERE id = ?2 AND is_deleted = 0",
          folder_id, note_id),
      note_missing(note_id));
}

Result<std::uint64_t> count_live_notes(sqlite::Connection& conn) {
  // Every row less the flagged ones: the whole-table count walks index pages instead of entries,
  // and the trash is the small side. The flag is compared both ways, so that a value other than
  // 0 and 1 counts exactly as "is_deleted = 0" would count it.
  return db(
      conn.query_row("SELECT (SELECT COUNT(*) FROM notes) - (SELECT COUNT(*) FROM notes WHERE is_deleted < 0) - "
                     "(SELECT COUNT(*) FROM notes WHERE is_deleted > 0)",
                     [](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); }));
}

namespace {

// One page of all live notes, newest change first (ties by id). The notes before the page are
// skipped in the list-order index, from whichever end of the order is nearer, so that no page
// costs more than half the library's index entries and none reads a row it does not return.
// REQUIRES: `total` is the live count in the same read transaction.
Result<std::vector<Note>> live_notes_page(sqlite::Connection& conn, const Paging& paging, std::uint64_t total) {
  const std::uint64_t offset = paging.offset();
  // A page past the end is empty, not an error. The check also keeps the unsigned subtractions
  // below from wrapping round.
  if (offset >= total) return std::vector<Note>{};
  const std::uint64_t rows = std::min<std::uint64_t>(paging.page_size, total - offset);
  // The number of older notes after this page. With total 95, page_size 20 and offset 80, rows is
  // 15 and behind is 0, so the page is read from the old end. With offset 20, rows is 20 and
  // behind is 55, so it is read from the new end.
  const std::uint64_t behind = total - offset - rows;
  if (offset <= behind)
    return db(
        conn.query_list(kSelectNotes + "WHERE is_deleted = 0 ORDER BY updated_at DESC, id DESC LIMIT ?1 OFFSET ?2",
                        read_note_row, rows, offset));
  // Both sort keys are flipped, so this is the exact mirror of the list order and ties come out
  // right once reversed. The limit has to be rows, not page_size: in the case of 95 notes and
  // offset 80, a limit of 20 would bring in five notes of the page before.
  auto notes =
      db(conn.query_list(kSelectNotes + "WHERE is_deleted = 0 ORDER BY updated_at ASC, id ASC LIMIT ?1 OFFSET ?2",
                         read_note_row, rows, behind));
  if (notes) std::reverse(notes->begin(), notes->end());
  return notes;
}

// A page of live notes under a folder or title filter, with its own count.
Result<PageResult> filtered_notes_page(sqlite::Connection& conn, const NoteQuery& query, const Paging& paging) {
  std::string filters;
  std::vector<Param> params;
  if (query.folder_id) {
    params.emplace_back(*query.folder_id);
    // The placeholder number is the size of params just after the push, which is the position
    // bind_params will use. Folder and keyword together give ?1 and ?2; a keyword alone gets ?1. A
    // new filter must push first and then number itself the same way.
    filters += fmt::format(" AND folder_id = ?{}", params.size());
  }
  // An empty keyword would become "%%" and match any title, so it adds no condition.
  if (query.keyword && !query.keyword->empty()) {
    params.emplace_back(fmt::format("%{}%", *query.keyword));
    filters += fmt::format(" AND title LIKE ?{}", params.size());
  }
  PageResult result;
  // The same filter text and params serve the count and the page, so total describes exactly the
  // set being paged. Values are bound; only fixed SQL and placeholder numbers are joined into the
  // text.
  auto count = db(conn.prepare("SELECT COUNT(*) FROM notes WHERE is_deleted = 0" + filters));
  if (!count) return std::unexpected(count.error());
  LW_TRY_VOID(bind_params(*count, params));
  auto total = db(count->single([](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); }));
  if (!total) return std::unexpected(total.error());
  result.total = *total;

  // "+is_deleted" keeps the planner off the is_deleted indexes, which would sort whole rows.
  const int next = static_cast<int>(params.size());
  // Limit and offset take the two numbers after the filters: ?2 and ?3 with one filter, ?3 and ?4
  // with both. The binds below use the same next + 1 and next + 2.
  auto items =
      db(conn.prepare(kSelectNotes + "WHERE +is_deleted = 0" + filters +
                      fmt::format(" ORDER BY updated_at DESC, id DESC LIMIT ?{} OFFSET ?{}", next + 1, next + 2)));
  if (!items) return std::unexpected(items.error());
  LW_TRY_VOID(bind_params(*items, params));
  LW_TRY_VOID(db(items->bind(next + 1, paging.page_size)));
  LW_TRY_VOID(db(items->bind(next + 2, paging.offset())));
  auto notes = db(items->collect(read_note_row));
  if (!notes) return std::unexpected(notes.error());
  result.items = std::move(*notes);
  return result;
}

}  // namespace

Result<PageResult> list_notes(DbMutex& mutex, const NoteQuery& query) {
  Paging paging = make_paging(query.page, query.page_size);
  // Must agree with the tests in filtered_notes_page: an empty keyword is no filter, and such a
  // query takes the cheaper unfiltered path.
  const bool filtered = query.folder_id || (query.keyword && !query.keyword->empty());
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // One read transaction: the count and the page see the same notes.
  auto result = in_transaction(**conn, [&]() -> Result<PageResult> {
    if (filtered) return filtered_notes_page(**conn, query, paging);
    PageResult page;
    auto total = count_live_notes(**conn);
    if (!total) return std::unexpected(total.error());
    page.total = *total;
    auto items = live_notes_page(**conn, paging, *total);
    if (!items) return std::unexpected(items.error());
    page.items = std::move(*items);
    return page;
  });
  if (!result) return result;
  // Reports the paging actually used, so a caller that gave no page or size learns which values
  // applied.
  result->page = paging.page;
  result->page_size = paging.page_size;
  return result;
}

Result<std::uint64_t> trash_all_notes(DbMutex& mutex) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // Notes already in the trash are not matched and keep their deletion times. Those moved here
  // share one time, as SQLite holds 'now' fixed within a statement's step. With no live notes the
  // result is 0, not an error.
  auto changed = db((*conn)->execute(
      "UPDATE notes SET is_deleted = 1, deleted_at = datetime('now', 'localtime') WHERE is_deleted = 0"));
  if (!changed) return std::unexpected(changed.error());
  return static_cast<std::uint64_t>(*changed);
}

Result<void> restore_note(DbMutex& mutex, std::int64_t id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // updated_at is not touched, so the note returns to its old place in the list, in the folder it
  // had.
  return require_change(
      (*conn)->execute("UPDATE notes SET is_deleted = 0, deleted_at = NULL WHERE id = ?1 AND is_deleted = 1", id),
      not_in_trash(id));
}

Result<TrashPage> list_trash(DbMutex& mutex, std::optional<std::uint64_t> page,
                             std::optional<std::uint64_t> page_size) {
  Paging paging = make_paging(page, page_size);
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  TrashPage result;
  result.page = paging.page;
  result.page_size = paging.page_size;
  auto total = db((*conn)->query_row("SELECT COUNT(*) FROM notes WHERE is_deleted = 1",
                                     [](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); }));
  if (!total) return std::unexpected(total.error());
  result.total = *total;
  // Uses its own column list and row reader, which must match each other. A page past the end
  // gives no items while total still holds the full count.
  auto items =
      db((*conn)->query_list("SELECT " + fields::select_list(fields::kTrashedNote) +
                                 " FROM notes WHERE is_deleted = 1 ORDER BY deleted_at DESC LIMIT ?1 OFFSET ?2",
                             read_trashed_note_row, paging.page_size, paging.offset()));
  if (!items) return std::unexpected(items.error());
  result.items = std::move(*items);
  return result;
}

Result<DeletedNote> delete_trashed_note(DbMutex& mutex, std::int64_t id) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // The path read and the delete go together, so the files purged are those of the row deleted.
  return in_transaction(
      **conn,
      [&]() -> Result<DeletedNote> {
        // Reads the path whatever the flag says. For a live note the DELETE below then changes no
        // row and the call fails, so its path is never handed out. The immediate transaction takes
        // the write lock at the start, so no other connection can write between the two
        // statements.
        auto stmt = db((*conn)->prepare("SELECT source_file_path FROM notes WHERE id = ?1"));
        if (!stmt) return std::unexpected(stmt.error());
        DeletedNote deleted{id, std::nullopt};
        // No row, NULL or a failed read all count as no source file.
        if (stmt->bind(1, id))
          if (auto path = stmt->single([](const sqlite::Row& r) { return r.get<std::optional<std::string>>(0); }))
            deleted.source_file_path = std::move(*path);
        LW_TRY_VOID(require_change((*conn)->execute("DELETE FROM notes WHERE id = ?1 AND is_deleted = 1", id),
                                   not_in_trash(id)));
        return deleted;
      },
      sqlite::Transaction::Kind::Immediate);
}

Result<std::vector<DeletedNote>> delete_all_trashed(DbMutex& mutex) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // One transaction: a note trashed between the listing and the delete would lose its files' purge.
  return in_transaction(
      **conn,
      [&]() -> Result<std::vector<DeletedNote>> {
        // The list has to be read before the DELETE, because the paths are gone with the rows.
        auto rows =
            db((*conn)->query_list("SELECT id, source_file_path FROM notes WHERE is_deleted = 1", read_trash_file_row));
        if (!rows) return std::unexpected(rows.error());
        // The number of rows removed is dropped, so an empty trash succeeds with an empty list.
        LW_TRY_VOID(drop_value(db((*conn)->execute("DELETE FROM notes WHERE is_deleted = 1"))));
        std::vector<DeletedNote> deleted;
        deleted.reserve(rows->size());
        for (auto& [id, path] : *rows) deleted.push_back({id, std::move(path)});
        return deleted;
      },
      sqlite::Transaction::Kind::Immediate);
}

Result<std::optional<Note>> find_daily_note(sqlite::Connection& conn, std::string_view date) {
  auto note = conn.query_row(kSelectDaily, read_note_row, date);
  if (!note) {
    // The raw SQLite error is kept until this test so that "no such day" can be told from a real
    // failure; only the latter is wrapped and returned.
    if (note.error().is_no_rows()) return std::optional<Note>{};
    return std::unexpected(AppError::database(std::move(note.error())));
  }
  return std::optional<Note>(std::move(*note));
}

Result<std::optional<Note>> find_daily_note(DbMutex& mutex, std::string_view date) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return find_daily_note(**conn, date);
}

Result<Note> get_or_create_daily_note(DbMutex& mutex, std::string_view date) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // Looks up and, if needed, inserts under one lock, so two callers on this mutex cannot both find
  // the day missing and create it twice. A trashed daily note does not count: a new one is made
  // beside it.
  auto existing = find_daily_note(**conn, date);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::move(**existing);
  // The insert and its read-back succeed or fail together.
  return in_transaction(**conn, [&]() -> Result<Note> {
    // The date is stored as given. It should be in the form "2024-03-05", since list_daily_dates
    // finds days by that prefix.
    LW_TRY_VOID(drop_value(
        db((*conn)->execute("INSERT INTO notes (title, content, is_daily, daily_date) VALUES (?1, '', 1, ?2)",
                            fmt::format("{} 的日记", date), date))));
    return query_note_by_id(**conn, (*conn)->last_insert_rowid());
  });
}

Result<std::vector<std::string>> list_daily_dates(DbMutex& mutex, std::int32_t year, std::int32_t month) {
  // The month is padded to two digits to match the stored text: 2024 and 3 give "2024-03-%", while
  // "2024-3-%" would miss the days of March. With dates of this fixed width, sorting the text also
  // sorts by day.
  std::string pattern = fmt::format("{}-{:02}-%", year, month);
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return db(
      (*conn)->query_list("SELECT daily_date FROM notes WHERE is_daily = 1 AND is_deleted = 0 AND daily_date LIKE ?1 "
                          "ORDER BY daily_date DESC",
                          read_text_row, pattern));
}

}  // namespace lorewell::database
