/*
 * Keeps the AI models, conversations and messages in SQLite, and finds the live notes that best
 * fit a search. The functions on the AI tables each run inside one with_connection call on the
 * shared mutex, with a transaction where several statements must stand or fall together. The note
 * searches take connections directly: they scan the notes on one connection, split the ids over
 * several read-only ones, narrow the candidates through the piece index, or ask the full-text
 * table. All but the last rank by hits and then by the later change, in a list cut to the limit as
 * it grows.
 */
#include "database/ai.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "database/schema.hpp"
#include "database/search_index.hpp"
#include "database/statement_helpers.hpp"
#include "database/with_connection.hpp"

namespace lorewell::database {

namespace {

const std::string kSelectModels = "SELECT " + fields::select_list(fields::kAiModel) + " FROM ai_models";
const std::string kSelectMessages = "SELECT " + fields::select_list(fields::kAiMessage) + " FROM ai_messages";
const std::string kSelectConversations =
    "SELECT " + fields::select_list(fields::kAiConversation) + " FROM ai_conversations";

const std::string kListModels = kSelectModels + " ORDER BY is_default DESC, created_at";
const std::string kModelById = kSelectModels + " WHERE id = ?1";
const std::string kDefaultModel = kSelectModels + " WHERE is_default = 1 LIMIT 1";
const std::string kMessageById = kSelectMessages + " WHERE id = ?1";
const std::string kMessagesOf = kSelectMessages + " WHERE conversation_id = ?1 ORDER BY created_at";

// An id that matches no row still succeeds, since SQLite doesn't treat that as an error and the
// count is dropped. Functions that must report a missing row use require_change instead.
Result<void> execute_ignoring_count(DbMutex& mutex, std::string_view sql, const auto&... params) {
  return with_connection(
      mutex, [&](sqlite::Connection& conn) -> Result<void> { return drop_value(db(conn.execute(sql, params...))); });
}

}  // namespace

Result<std::vector<AiModel>> list_ai_models(DbMutex& mutex) {
  return with_connection(mutex,
                         [](sqlite::Connection& conn) { return db(conn.query_list(kListModels, read_ai_model_row)); });
}

Result<std::int64_t> insert_ai_model(DbMutex& mutex, const AiModelInput& in) {
  return with_connection(mutex, [&](sqlite::Connection& conn) -> Result<std::int64_t> {
    LW_TRY_VOID(
        db(conn.execute("INSERT INTO ai_models (name, provider, api_url, api_key, model_id)\n"
                        "             VALUES (?1, ?2, ?3, ?4, ?5)",
                        in.name, in.provider, in.api_url, in.api_key, in.model_id)));
    return conn.last_insert_rowid();
  });
}

Result<void> update_ai_model(DbMutex& mutex, std::int64_t id, const AiModelInput& in) {
  return execute_ignoring_count(mutex,
                                "UPDATE ai_models SET name = ?1, provider = ?2, api_url = ?3, api_key = ?4, "
                                "model_id = ?5\n             WHERE id = ?6",
                                in.name, in.provider, in.api_url, in.api_key, in.model_id, id);
}

Result<void> delete_ai_model(DbMutex& mutex, std::int64_t id) {
  return execute_ignoring_count(mutex, "DELETE FROM ai_models WHERE id = ?1", id);
}

Result<void> set_default_ai_model(DbMutex& mutex, std::int64_t id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    // Both updates or neither: a failure, or an id without a model, keeps the old default.
    return in_transaction(conn, [&]() -> Result<void> {
      // Clearing comes first, because the other order would clear the new default as well. With
      // model 1 as default, a call for 2 leaves only 2 set; a call for an absent 9 clears 1,
      // changes nothing in the second update, and so fails.
      LW_TRY_VOID(db(conn.execute("UPDATE ai_models SET is_default = 0")));
      return require_change(conn.execute("UPDATE ai_models SET is_default = 1 WHERE id = ?1", id),
                            AppError::custom(fmt::format("模型 {} 不存在", id)));
    });
  });
}

Result<AiModel> get_ai_model(DbMutex& mutex, std::int64_t id) {
  return with_connection(
      mutex, [&](sqlite::Connection& conn) { return db(conn.query_row(kModelById, read_ai_model_row, id)); });
}

Result<AiModel> get_default_ai_model(DbMutex& mutex) {
  return with_connection(mutex,
                         [](sqlite::Connection& conn) { return db(conn.query_row(kDefaultModel, read_ai_model_row)); });
}

Result<std::vector<AiConversation>> list_ai_conversations(DbMutex& mutex) {
  return with_connection(mutex, [](sqlite::Connection& conn) {
    return db(conn.query_list(kSelectConversations + " ORDER BY updated_at DESC", read_ai_conversation_row));
  });
}

Result<AiConversation> insert_ai_conversation(DbMutex& mutex, std::string_view title, std::int64_t model_id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) -> Result<AiConversation> {
    LW_TRY_VOID(db(conn.execute("INSERT INTO ai_conversations (title, model_id) VALUES (?1, ?2)", title, model_id)));
    return db(
        conn.query_row(kSelectConversations + " WHERE id = ?1", read_ai_conversation_row, conn.last_insert_rowid()));
  });
}

Result<void> delete_ai_conversation(DbMutex& mutex, std::int64_t id) {
  return execute_ignoring_count(mutex, "DELETE FROM ai_conversations WHERE id = ?1", id);
}

Result<void> rename_ai_conversation(DbMutex& mutex, std::int64_t id, std::string_view title) {
  return execute_ignoring_count(
      mutex, "UPDATE ai_conversations SET title = ?1, updated_at = datetime('now', 'localtime') WHERE id = ?2", title,
      id);
}

// An unknown id is an error here, while rename_ai_conversation passes over it. The new updated_at
// also moves the conversation to the front of list_ai_conversations.
Result<void> update_ai_conversation_model(DbMutex& mutex, std::int64_t id, std::int64_t model_id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    return require_change(
        conn.execute(
            "UPDATE ai_conversations SET model_id = ?1, updated_at = datetime('now', 'localtime') WHERE id = ?2",
            model_id, id),
        AppError::custom(fmt::format("对话 {} 不存在", id)));
  });
}

Result<std::int64_t> get_conversation_model_id(DbMutex& mutex, std::int64_t conversation_id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    return db(conn.query_row(
        "SELECT model_id FROM ai_conversations WHERE id = ?1",
        [](const sqlite::Row& row) { return row.get<std::int64_t>(0); }, conversation_id));
  });
}

// The title test is part of the UPDATE, so check and write are one step: a conversation that
// already has another title keeps it, and its updated_at too.
Result<void> title_untitled_conversation(DbMutex& mutex, std::int64_t conversation_id, std::string_view title) {
  return execute_ignoring_count(mutex,
                                "UPDATE ai_conversations\n SET title = ?1, updated_at = datetime('now', 'localtime')\n "
                                "WHERE id = ?2 AND title = '新对话'",
                                title, conversation_id);
}

Result<void> touch_ai_conversation(DbMutex& mutex, std::int64_t conversation_id) {
  return execute_ignoring_count(
      mutex, "UPDATE ai_conversations SET updated_at = datetime('now', 'localtime') WHERE id = ?1", conversation_id);
}

// Writes only the message row; the conversation's updated_at, which orders the list, is set by
// touch_ai_conversation.
Result<AiMessage> insert_ai_message(DbMutex& mutex, std::int64_t conversation_id, std::string_view role,
                                    std::string_view content, const std::optional<std::string>& references) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    // The insert and its read-back succeed or fail together.
    return in_transaction(conn, [&]() -> Result<AiMessage> {
      LW_TRY_VOID(
          db(conn.execute("INSERT INTO ai_messages (conversation_id, role, content, references_json)\n"
                          "             VALUES (?1, ?2, ?3, ?4)",
                          conversation_id, role, content, references)));
      return db(conn.query_row(kMessageById, read_ai_message_row, conn.last_insert_rowid()));
    });
  });
}

Result<std::vector<AiMessage>> query_ai_messages(DbMutex& mutex, std::int64_t conversation_id) {
  return with_connection(mutex, [&](sqlite::Connection& conn) {
    return db(conn.query_list(kMessagesOf, read_ai_message_row, conversation_id));
  });
}

Result<void> delete_ai_message(DbMutex& mutex, std::int64_t message_id) {
  return execute_ignoring_count(mutex, "DELETE FROM ai_messages WHERE id = ?1", message_id);
}

namespace {

struct Ranked {
  int hits;
  std::string updated_at;
  RetrievalRow row;
};

// False for equals, which lets the note found earlier keep its place. The stamps are compared as
// text, so this is time order only while their format sorts that way, with the year first and
// padded fields.
bool ahead(int hits, std::string_view updated, const Ranked& other) {
  return hits != other.hits ? hits > other.hits : updated > other.updated_at;
}

// One pass over the live notes with ids in `ids` (all of them without): the best `limit`, best
// first, the one read first among equals.
Result<std::vector<Ranked>> scan_notes(sqlite::Connection& conn, const HitCounter& hits, std::size_t limit,
                                       std::optional<std::pair<std::int64_t, std::int64_t>> ids) {
  // "+" keeps the planner off the is_deleted index: every live note is read anyway.
  auto stmt =
      db(conn.prepare(ids ? "SELECT n.id, n.title, n.content, n.updated_at FROM notes n "
                            "WHERE n.id BETWEEN ?1 AND ?2 AND +n.is_deleted = 0"
                          : "SELECT n.id, n.title, n.content, n.updated_at FROM notes n WHERE +n.is_deleted = 0"));
  if (!stmt) return std::unexpected(stmt.error());
  if (ids) LW_TRY_VOID(db(stmt->bind_all(ids->first, ids->second)));
  std::vector<Ranked> best;  // best first, at most `limit`
  // The texts are counted as stored and read strictly only for a note that gets a place: one
  // that fails to read is skipped all the same, and the others cost no check of their UTF-8.
  sqlite3_stmt* raw = stmt->raw();
  // The view points into SQLite's buffer and lasts only until the next step. The type is tested
  // first because sqlite3_column_text would convert a number; a value that isn't text gives none,
  // and its row is skipped. The text is fetched before its byte count, so that the count belongs
  // to the UTF-8 form.
  auto stored_text = [raw](int column) -> std::optional<std::string_view> {
    if (sqlite3_column_type(raw, column) != SQLITE_TEXT) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
    return std::string_view(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
  };
  // With limit 0 the loop never starts, which also keeps best.back() away from an empty list.
  while (limit > 0) {
    auto more = stmt->step();
    if (!more || !*more) break;
    auto title_bytes = stored_text(1);
    auto content_bytes = stored_text(2);
    if (!title_bytes || !content_bytes) continue;
    int h = hits(*title_bytes, *content_bytes);
    if (h <= 0) continue;
    sqlite::Row row = stmt->row();
    std::string_view updated = row.text_view(3).value_or(std::string_view());
    // Spares the strict reads and the copies for a note that gets no place. With limit 2 and a
    // list of 5 and 3 hits, a note of 2 hits stops here, and so does one of 3 hits with the same
    // stamp.
    if (best.size() == limit && !ahead(h, updated, best.back())) continue;
    auto id = row.get<std::int64_t>(0);
    auto title = row.text_view(1);
    auto content = row.text_view(2);
    if (!id || !title || !content) continue;
    // The first entry that the note beats marks its place, so it goes behind its equals. In a list
    // of 5, 3 and 1 hits a note of 4 goes in at index 1, and with limit 3 the note of 1 hit then
    // drops out.
    auto at = std::find_if(best.begin(), best.end(), [&](const Ranked& r) { return ahead(h, updated, r); });
    best.insert(at, Ranked{h, std::string(updated), RetrievalRow{*id, std::string(*title), std::string(*content)}});
    if (best.size() > limit) best.pop_back();
  }
  return best;
}

std::vector<RetrievalRow> rows_of(std::vector<Ranked> best, std::size_t limit) {
  std::vector<RetrievalRow> out;
  for (auto& r : best) {
    if (out.size() == limit) break;
    out.push_back(std::move(r.row));
  }
  return out;
}

}  // namespace

Result<std::vector<RetrievalRow>> query_notes_by_hits(sqlite::Connection& conn, const HitCounter& hits,
                                                      std::size_t limit) {
  auto best = scan_notes(conn, hits, limit, std::nullopt);
  if (!best) return std::unexpected(best.error());
  return rows_of(std::move(*best), limit);
}

// Needs at least one connection, as conns[0] is used untested and retrieval_connections can return
// an empty span. The parts run on separate threads, so hits is called concurrently and must allow
// that. The best notes of each part are enough: one that `limit` others of its part beat can't be
// among the best overall.
Result<std::vector<RetrievalRow>> query_notes_by_hits(std::span<sqlite::Connection> conns, const HitCounter& hits,
                                                      std::size_t limit) {
  if (conns.size() == 1) return query_notes_by_hits(conns[0], hits, limit);
  // The ids' range; none without notes (both are NULL then).
  auto span = db(conns[0].query_row(
      "SELECT min(id), max(id) FROM notes",
      [](const sqlite::Row& row) -> sqlite::Result<std::optional<std::pair<std::int64_t, std::int64_t>>> {
        auto low = row.get<std::int64_t>(0);
        auto high = row.get<std::int64_t>(1);
        if (!low || !high) return std::nullopt;
        return std::pair(*low, *high);
      }));
  if (!span) return std::unexpected(span.error());
  if (!*span) return std::vector<RetrievalRow>{};
  const auto [first, last] = **span;
  const auto parts = static_cast<std::int64_t>(conns.size());
  // The added 1 makes the parts together cover every id. Ids 1 to 10 in 4 parts give 9 / 4 + 1 =
  // 3, so 1-3, 4-6, 7-9 and 10. Ids 1 to 5 give a width of 2; the fourth part would start at 7,
  // past the last id, and stays empty.
  const std::int64_t width = (last - first) / parts + 1;
  // Part i holds the ids from first + i * width; the last part runs to the end.
  std::vector<Result<std::vector<Ranked>>> found(conns.size(), std::vector<Ranked>{});
  // Each call writes only its own element of found, which already has its full size, so the
  // threads need no lock.
  auto scan = [&](std::size_t i) {
    const std::int64_t from = first + static_cast<std::int64_t>(i) * width;
    const std::int64_t to = i + 1 == conns.size() ? last : from + width - 1;
    found[i] = from > last ? std::vector<Ranked>{} : scan_notes(conns[i], hits, limit, std::pair(from, to));
  };
  {
    // The threads are joined when this block ends, so found is complete before it is read below.
    // Part 0 runs on the calling thread.
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < conns.size(); ++i) threads.emplace_back(scan, i);
    scan(0);
  }
  // The parts' lists in id order, then by rank: among equals the one read first stays first.
  std::vector<Ranked> best;
  for (auto& part : found) {
    if (!part) return std::unexpected(part.error());
    std::move(part->begin(), part->end(), std::back_inserter(best));
  }
  std::stable_sort(best.begin(), best.end(),
                   [](const Ranked& a, const Ranked& b) { return ahead(a.hits, a.updated_at, b); });
  return rows_of(std::move(best), limit);
}

// Uses the piece index to read the likeliest notes first. Empty Rows mean that the index can't
// answer: it isn't ready, a term has no pieces, or a query on it failed. An empty list inside Rows
// means that no note matched. The early stop is right only if hits never exceeds the number of
// terms whose pieces the note has.
Result<std::optional<std::vector<RetrievalRow>>> query_notes_by_pieces(sqlite::Connection& conn,
                                                                       const std::vector<std::string>& terms,
                                                                       const HitCounter& hits, std::size_t limit) {
  using Rows = std::optional<std::vector<RetrievalRow>>;
  if (!search_index_ready(conn)) return Rows{};
  // How many terms each note may hold at most: the terms whose pieces it has, by the note's key.
  std::unordered_map<std::int64_t, int> bound;
  {
    auto stmt = conn.prepare("SELECT rowid FROM search.note_pieces WHERE note_pieces MATCH ?1");
    if (!stmt) return Rows{};
    for (const auto& term : terms) {
      std::string match = search_pieces_match({std::string_view(term)});
      if (match.empty()) return Rows{};  // a term of wildcards: every note may hold it
      // SQLite refuses to bind to a statement that has been stepped and not reset.
      stmt->reset();
      if (!stmt->bind(1, match)) return Rows{};
      for (;;) {
        auto more = stmt->step();
        if (!more) return Rows{};
        if (!*more) break;
        // A rowid comes once per term. With two terms, a note that has the pieces of both ends at
        // 2 and one that has those of a single term at 1; a note with neither is never read.
        ++bound[sqlite3_column_int64(stmt->raw(), 0)];
      }
    }
  }
  std::vector<std::pair<int, std::int64_t>> order;
  order.reserve(bound.size());
  for (auto [key, most] : bound) order.emplace_back(most, key);
  // The highest bound comes first so that reading can stop early. With limit 2 and two notes of 3
  // hits listed, a next bound of 2 ends it, but a bound of 3 doesn't: that note could tie on hits
  // and win by its stamp or id.
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  auto read = db(conn.prepare(
      "SELECT n.id, n.title, n.content, n.updated_at FROM search.note_stamps s JOIN notes n ON n.id = s.id "
      "WHERE s.order_key = ?1 AND n.is_deleted = 0"));
  if (!read) return std::unexpected(read.error());
  // Best first: more hits, then the later change, then the lower id (the scan's order).
  std::vector<Ranked> best;
  auto before = [](int h, std::string_view updated, std::int64_t id, const Ranked& other) {
    if (h != other.hits) return h > other.hits;
    if (updated != other.updated_at) return updated > other.updated_at;
    return id < other.row.id;
  };
  // Among notes of as many terms the order of reading changes nothing: `before` ranks them all.
  for (auto [most, key] : order) {
    // The notes left hold no more terms than this: none can pass the last of a full list.
    if (best.size() == limit && best.back().hits > most) break;
    read->reset();
    if (!read->bind(1, key)) continue;
    auto more = read->step();
    if (!more || !*more) continue;
    sqlite::Row row = read->row();
    const std::int64_t id = sqlite3_column_int64(read->raw(), 0);
    auto title = row.text_view(1);
    auto content = row.text_view(2);
    if (!title || !content) continue;
    // Counts in the text itself. Having the pieces of a term doesn't prove that the term is there,
    // so this can be lower than `most`, even 0.
    int h = hits(*title, *content);
    if (h <= 0) continue;
    std::string_view updated = row.text_view(3).value_or(std::string_view());
    if (best.size() == limit && !before(h, updated, id, best.back())) continue;
    auto at = std::find_if(best.begin(), best.end(), [&](const Ranked& r) { return before(h, updated, id, r); });
    best.insert(at, Ranked{h, std::string(updated), RetrievalRow{id, std::string(*title), std::string(*content)}});
    if (best.size() > limit) best.pop_back();
  }
  return Rows{rows_of(std::move(best), limit)};
}

// Half the hardware threads, held between 1 and 4: 16 give 8 and then 4, and 6 give 3.
// hardware_concurrency may return 0 when it can't tell, which becomes 1.
std::size_t retrieval_parts() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4); }

// Lends connections that stay in reader, so the span holds only until a later call grows or clears
// reader.conns. It is shorter than count when an open fails, and empty when the file can't be
// examined.
std::span<sqlite::Connection> retrieval_connections(AppState::Reader& reader, const std::filesystem::path& data_dir,
                                                    std::size_t count) {
  const std::filesystem::path file = data_dir / kDatabaseFile;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  auto dev = static_cast<std::uint64_t>(info.st_dev);
  auto ino = static_cast<std::uint64_t>(info.st_ino);
  // The path can stay the same while the file behind it is replaced, and open connections would go
  // on reading the old one; device and inode tell the two apart.
  if (reader.dev != dev || reader.ino != ino) {
    reader.conns.clear();
    reader.dev = dev;
    reader.ino = ino;
  }
  while (reader.conns.size() < count) {
    // NOMUTEX leaves out SQLite's own locking, so a connection must serve only one thread at a
    // time, as the split into parts does.
    auto conn = sqlite::Connection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) break;
    // It never checkpoints, not even when it closes: the write-ahead log is the main connection's.
    sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Mapped pages spare a copy of every page read; the scan reads them all.
    (void)conn->execute_batch("PRAGMA mmap_size = 1073741824");
    reader.conns.push_back(std::move(*conn));
  }
  return std::span(reader.conns).first(std::min(count, reader.conns.size()));
}

// match is an expression in the full-text query syntax, not plain text. A better match has a lower
// rank, so ascending order puts the best first. Deleted notes are filtered in the same statement
// and so don't use up the limit.
Result<std::vector<RetrievalRow>> query_notes_by_match(sqlite::Connection& conn, std::string_view match,
                                                       std::int64_t limit) {
  static const std::string kSql = "SELECT " + fields::select_list(fields::kRetrievalRow, "n.") +
                                  " FROM notes_fts fts JOIN notes n ON n.id = fts.rowid "
                                  "WHERE notes_fts MATCH ?1 AND n.is_deleted = 0 ORDER BY rank LIMIT ?2";
  auto stmt = db(conn.prepare(kSql));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(db(stmt->bind_all(match, limit)));
  return collect_skipping(*stmt, read_retrieval_row);
}

}  // namespace lorewell::database
