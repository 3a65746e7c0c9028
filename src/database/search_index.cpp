#include "database/search_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "database/schema.hpp"
#include "util/log.hpp"

namespace lorewell::database {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::database::search_index";
constexpr std::string_view kSchema = "search";
// Raised whenever the pieces or their keys change, so that an older file is rebuilt.
constexpr int kFormat = 3;
// A longer word is looked for by its first pieces only; the LIKE check does the rest.
constexpr std::size_t kMaxPhrasePieces = 16;

// Decodes one character, taking a byte that starts no valid sequence as U+FFFD on its own, so that
// the same bytes always give the same characters in notes and in queries.
char32_t next_char(std::string_view s, std::size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t i = 1; i < len; ++i) {
    auto cont = static_cast<unsigned char>(s[pos + i]);
    if ((cont >> 6) != 0x2) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  pos += len;
  return c;
}

// Only ASCII blanks end a run: a query word never holds one, whatever else counts as white space.
bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x3134F);
}

// Pairs where words run together without blanks, triples where pairs of letters would be too common.
std::size_t piece_length(char32_t c) { return is_cjk(c) ? 2 : 3; }

// One character as the "ascii" tokenizer keeps it inside a token: letters and digits as they are,
// other ASCII (which the tokenizer would split on) moved to the private-use area, the rest as is.
void append_token_char(std::string& out, char32_t c) {
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c += 0xE000;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_char(text, pos));
  return out;
}

// The pieces of one run of non-blank characters, each starting at its own character.
void append_run_pieces(std::string& out, std::u32string_view run) {
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (!out.empty()) out.push_back(' ');
    std::size_t end = std::min(run.size(), i + piece_length(run[i]));
    for (std::size_t k = i; k < end; ++k) append_token_char(out, run[k]);
  }
}

void append_pieces(std::string& out, std::string_view text) {
  std::u32string chars = decode(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (i < chars.size() && !is_blank(chars[i])) continue;
    if (i > start) append_run_pieces(out, std::u32string_view(chars).substr(start, i - start));
    start = i + 1;
  }
}

// The condition for one literal part of a word (no blanks, no wildcards): the phrase of the pieces
// that lie wholly inside it, or, when it is shorter than its first piece, that piece's prefix.
std::string part_condition(std::u32string_view part) {
  std::string phrase;
  std::size_t count = 0;
  for (std::size_t i = 0; i < part.size() && count < kMaxPhrasePieces; ++i, ++count) {
    if (i + piece_length(part[i]) > part.size()) break;
    if (!phrase.empty()) phrase.push_back(' ');
    for (std::size_t k = i; k < i + piece_length(part[i]); ++k) append_token_char(phrase, part[k]);
  }
  if (!phrase.empty()) return "\"" + phrase + "\"";
  for (char32_t c : part) append_token_char(phrase, c);
  return "\"" + phrase + "\" *";
}

void piece_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    if (text) append_pieces(out, std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[i]))));
  }
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// The digits of one field of a time's text, as a number within [lo, hi].
std::optional<std::int64_t> field(std::string_view text, std::size_t at, std::size_t len, int lo, int hi) {
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + len; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

void order_key_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  auto day = search_order_day(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  if (!day) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto tie = static_cast<std::int64_t>(static_cast<std::uint64_t>(sqlite3_value_int64(argv[1])) &
                                             ((std::uint64_t{1} << kSearchOrderTieBits) - 1));
  sqlite3_result_int64(ctx, (*day << kSearchOrderTieBits) | tie);
}

constexpr std::string_view kCreateTables = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS search.note_pieces USING fts5(body, content='', columnsize=0, tokenize='ascii');
CREATE TABLE IF NOT EXISTS search.note_stamps (
    id INTEGER PRIMARY KEY,
    updated_at TEXT,
    words INTEGER,
    order_key INTEGER NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS search.index_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    format INTEGER NOT NULL,
    file TEXT NOT NULL,
    complete INTEGER NOT NULL
);
)";

// Empty tables; index_source was the state of the first format.
constexpr std::string_view kReset = R"(
DROP TABLE IF EXISTS search.note_pieces;
DROP TABLE IF EXISTS search.note_stamps;
DROP TABLE IF EXISTS search.index_source;
CREATE VIRTUAL TABLE search.note_pieces USING fts5(body, content='', columnsize=0, tokenize='ascii');
CREATE TABLE search.note_stamps (
    id INTEGER PRIMARY KEY,
    updated_at TEXT,
    words INTEGER,
    order_key INTEGER NOT NULL UNIQUE
);
)";

// The order key of a note ({0}: the note's row, {1}: the stamps' schema): the one of its time when
// that has one and no other note holds it, else a fresh negative one.
constexpr std::string_view kOrderKey =
    "coalesce((SELECT k FROM (SELECT lorewell_order_key({0}updated_at, {0}id) AS k) WHERE k IS NOT NULL AND NOT "
    "EXISTS (SELECT 1 FROM {1}note_stamps WHERE order_key = k AND id IS NOT {0}id)), min(coalesce((SELECT "
    "min(order_key) FROM {1}note_stamps), 0), 0) - 1)";

// Temporary: they belong to this connection and never to the library's file. The table names
// inside are unqualified, as triggers require; no table of the library bears them. A note has
// pieces exactly when it has a stamp, and they are those of its stored text, under the stamp's
// order key: a note the build has not reached yet is left to the build, which indexes it as it is
// then. A new time moves the pieces to the key of that time.
constexpr std::string_view kTriggerTemplate = R"(
CREATE TEMP TRIGGER IF NOT EXISTS search_pieces_insert AFTER INSERT ON notes BEGIN
  INSERT OR REPLACE INTO note_stamps(id, updated_at, words, order_key)
    VALUES (new.id, new.updated_at, new.word_count, {0});
  INSERT INTO note_pieces(rowid, body) SELECT order_key, lorewell_pieces(new.title, new.content)
    FROM note_stamps WHERE id = new.id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS search_pieces_update AFTER UPDATE OF title, content, updated_at ON notes
WHEN old.title IS NOT new.title OR old.content IS NOT new.content OR old.updated_at IS NOT new.updated_at BEGIN
  INSERT INTO note_pieces(note_pieces, rowid, body) SELECT 'delete', order_key, lorewell_pieces(old.title, old.content)
    FROM note_stamps WHERE id = old.id;
  UPDATE note_stamps SET updated_at = new.updated_at, order_key = {0} WHERE id = old.id;
  INSERT INTO note_pieces(rowid, body) SELECT order_key, lorewell_pieces(new.title, new.content)
    FROM note_stamps WHERE id = old.id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS search_stamps_update AFTER UPDATE OF word_count ON notes BEGIN
  UPDATE note_stamps SET words = new.word_count WHERE id = new.id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS search_pieces_delete AFTER DELETE ON notes BEGIN
  INSERT INTO note_pieces(note_pieces, rowid, body) SELECT 'delete', order_key, lorewell_pieces(old.title, old.content)
    FROM note_stamps WHERE id = old.id;
  DELETE FROM note_stamps WHERE id = old.id;
END;
)";

std::string triggers() { return fmt::format(kTriggerTemplate, fmt::format(kOrderKey, "new.", "")); }

constexpr std::string_view kDropTriggers = R"(
DROP TRIGGER IF EXISTS temp.search_pieces_insert;
DROP TRIGGER IF EXISTS temp.search_pieces_update;
DROP TRIGGER IF EXISTS temp.search_stamps_update;
DROP TRIGGER IF EXISTS temp.search_pieces_delete;
)";

// A stamp that disagrees with its note: the note is gone or changed since (every write of a title
// or content changes its time or word count). Left by a crash between the two files' commits, or
// by another program that wrote the library. Read from the notes' covering index.
constexpr std::string_view kStampsDisagree = R"(
SELECT EXISTS (SELECT 1 FROM search.note_stamps s LEFT JOIN main.notes n ON n.id = s.id
               WHERE n.id IS NULL OR s.updated_at IS NOT n.updated_at OR s.words IS NOT n.word_count)
)";

constexpr std::string_view kUnbuilt =
    "SELECT n.id FROM main.notes n WHERE n.id >= ?1 AND NOT EXISTS (SELECT 1 FROM search.note_stamps s WHERE s.id = "
    "n.id) ORDER BY n.id LIMIT ?2";
// One note of the build: its stamp, then its pieces under the stamp's key.
std::string build_stamp_sql() {
  return fmt::format(
      "INSERT INTO search.note_stamps(id, updated_at, words, order_key) SELECT n.id, n.updated_at, n.word_count, {} "
      "FROM main.notes n WHERE n.id = ?1 AND NOT EXISTS (SELECT 1 FROM search.note_stamps s WHERE s.id = n.id)",
      fmt::format(kOrderKey, "n.", "search."));
}
constexpr std::string_view kBuildPieces =
    "INSERT INTO search.note_pieces(rowid, body) SELECT s.order_key, lorewell_pieces(n.title, n.content) FROM "
    "main.notes n JOIN search.note_stamps s ON s.id = n.id WHERE n.id = ?1";

// The database file the index was built from: a file put in its place (a snapshot import renames
// one there) is another file, even when its notes carry the same times and word counts.
std::string file_identity(const std::filesystem::path& database_file) {
  struct stat st {};
  if (::stat(database_file.c_str(), &st) != 0) return {};
  return fmt::format("{}:{}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

Result<void> reset(sqlite::Connection& conn, const std::string& identity) {
  LW_TRY_VOID(db(conn.execute_batch(kReset)));
  LW_TRY_VOID(
      db(conn.execute("INSERT OR REPLACE INTO search.index_state (id, format, file, complete) VALUES (1, ?1, ?2, 0)",
                      kFormat, identity)));
  return {};
}

// At open, with the main connection: an index of another file or format is emptied; any other is
// no longer trusted until the build has checked it.
Result<void> prepare_at_open(sqlite::Connection& conn, const std::string& identity) {
  LW_TRY_VOID(db(conn.execute_batch("PRAGMA search.journal_mode = WAL; PRAGMA search.synchronous = NORMAL;")));
  auto tx = db(sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate));
  if (!tx) return std::unexpected(tx.error());
  LW_TRY_VOID(db(conn.execute_batch(kCreateTables)));
  auto same = db(conn.query_row(
      "SELECT EXISTS (SELECT 1 FROM search.index_state WHERE id = 1 AND format = ?1 AND file = ?2)",
      [](const sqlite::Row& r) { return r.get<bool>(0); }, kFormat, identity));
  if (!same) return std::unexpected(same.error());
  if (*same && !identity.empty()) {
    LW_TRY_VOID(db(conn.execute("UPDATE search.index_state SET complete = 0 WHERE id = 1")));
  } else {
    log::info(kLogTarget, "重建搜索索引");
    LW_TRY_VOID(reset(conn, identity));
  }
  return db(tx->commit());
}

SearchBuildHooks& hooks_slot() {
  static SearchBuildHooks hooks;
  return hooks;
}
std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
SearchBuildHooks current_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

// One step of the build, in one transaction of the build's connection. Its first statement writes
// the index file, so the step holds the index's write lock from its start: a note written by the
// main connection (whose triggers write the index too) is written wholly before or wholly after
// it, and the notes the step reads are those the triggers will see. Done, or the index now
// belongs to another file (the database was replaced, the build stops), or the lock was busy
// (a long write of the library): the step is tried again.
enum class Step { Done, NotMine, Busy };

template <class F>
Result<Step> locked_step(sqlite::Connection& conn, const std::string& identity, F& step) {
  // Read before the transaction's rollback overwrites it.
  auto fail = [&](AppError e) -> Result<Step> {
    const int code = sqlite3_errcode(conn.raw()) & 0xFF;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Step::Busy;
    return std::unexpected(std::move(e));
  };
  auto tx = db(sqlite::Transaction::begin(conn));
  if (!tx) return fail(tx.error());
  auto mine = db(conn.execute("UPDATE search.index_state SET complete = 0 WHERE id = 1 AND format = ?1 AND file = ?2",
                              kFormat, identity));
  if (!mine) return fail(mine.error());
  if (*mine == 0) return Step::NotMine;
  if (auto done = step(); !done) return fail(done.error());
  if (auto committed = db(tx->commit()); !committed) return fail(committed.error());
  return Step::Done;
}

// The step, again after a pause while the lock is busy; false when the build is to stop.
template <class F>
Result<bool> run_step(sqlite::Connection& conn, const std::string& identity, const std::stop_token& stop, F&& step) {
  for (;;) {
    auto r = locked_step(conn, identity, step);
    if (!r) return std::unexpected(r.error());
    if (*r != Step::Busy) return *r == Step::Done;
    if (stop.stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<std::vector<std::int64_t>> unbuilt(sqlite::Connection& conn, std::int64_t from, std::size_t count) {
  return db(conn.query_list(
      kUnbuilt, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }, from, static_cast<std::int64_t>(count)));
}

Result<void> build_notes(sqlite::Connection& conn, const std::vector<std::int64_t>& ids) {
  auto stamp = db(conn.prepare(build_stamp_sql()));
  if (!stamp) return std::unexpected(stamp.error());
  auto pieces = db(conn.prepare(kBuildPieces));
  if (!pieces) return std::unexpected(pieces.error());
  for (std::int64_t id : ids) {
    stamp->reset();
    LW_TRY_VOID(db(stamp->bind(1, id)));
    auto stamped = db(stamp->execute());
    if (!stamped) return std::unexpected(stamped.error());
    if (*stamped == 0) continue;
    pieces->reset();
    LW_TRY_VOID(db(pieces->bind(1, id)));
    LW_TRY_VOID(drop_value(db(pieces->execute())));
  }
  return {};
}

Result<bool> query_bool(sqlite::Connection& conn, std::string_view sql) {
  return db(conn.query_row(sql, [](const sqlite::Row& r) { return r.get<bool>(0); }));
}

// Merges the index's segments a little at a time, each step a short transaction of its own, until
// one is left: fewer segments, faster lookups.
Result<void> merge_segments(sqlite::Connection& conn, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    const int before = sqlite3_total_changes(conn.raw());
    if (auto merged =
            db(conn.execute_batch("INSERT INTO search.note_pieces(note_pieces, rank) VALUES ('merge', -2000)"));
        !merged) {
      const int code = sqlite3_errcode(conn.raw()) & 0xFF;
      if (code != SQLITE_BUSY && code != SQLITE_LOCKED) return merged;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (sqlite3_total_changes(conn.raw()) - before < 2) break;
  }
  return {};
}

// Checks the stamps, indexes every note that has none in batches from the lowest id, and marks the
// index complete when each note has its stamp. A step killed half way is rolled back whole; the
// next open checks again and goes on with the notes that have no stamp yet. A step may run twice
// (busy): it only sets what it found, applied once it is done.
Result<void> build(sqlite::Connection& conn, const std::string& identity, const std::stop_token& stop) {
  const SearchBuildHooks hooks = current_hooks();
  const std::size_t batch = std::max<std::size_t>(1, hooks.batch);
  bool rebuilt = false;
  auto check = [&]() -> Result<void> {
    auto stale = query_bool(conn, kStampsDisagree);
    if (!stale) return std::unexpected(stale.error());
    if (!*stale) return {};
    log::info(kLogTarget, "搜索索引与笔记不一致，重建");
    rebuilt = true;
    return reset(conn, identity);
  };
  auto going = run_step(conn, identity, stop, check);
  if (!going || !*going) return drop_value(std::move(going));
  std::int64_t next = 0, built = 0;
  for (;;) {
    if (stop.stop_requested()) return {};
    enum class Found { Batch, Complete, Reset } found = Found::Batch;
    std::int64_t upto = 0, count = 0;
    going = run_step(conn, identity, stop, [&]() -> Result<void> {
      auto ids = unbuilt(conn, next, batch);
      if (!ids) return std::unexpected(ids.error());
      if (ids->empty()) {
        auto whole =
            query_bool(conn, "SELECT (SELECT COUNT(*) FROM search.note_stamps) = (SELECT COUNT(*) FROM main.notes)");
        if (!whole) return std::unexpected(whole.error());
        if (!*whole && !rebuilt) {
          // Stamps of notes that are gone: written past the triggers. Once only, never in a loop.
          log::info(kLogTarget, "搜索索引与笔记不一致，重建");
          found = Found::Reset;
          return reset(conn, identity);
        }
        if (!*whole) return std::unexpected(AppError::custom("搜索索引与笔记不一致"));
        found = Found::Complete;
        return drop_value(db(conn.execute("UPDATE search.index_state SET complete = 1 WHERE id = 1")));
      }
      found = Found::Batch;
      upto = ids->size() < batch ? std::numeric_limits<std::int64_t>::max() : ids->back() + 1;
      count = static_cast<std::int64_t>(ids->size());
      return build_notes(conn, *ids);
    });
    if (!going || !*going) return drop_value(std::move(going));
    if (found == Found::Complete) break;
    if (found == Found::Reset) {
      rebuilt = true;
      next = 0;
      continue;
    }
    next = upto;
    built += count;
    if (hooks.after_batch) hooks.after_batch(built);
  }
  if (built > 0) log::info(kLogTarget, "搜索索引已建好（{} 篇笔记）", built);
  return merge_segments(conn, stop);
}

// The pieces function owns `app`; the order key function goes with it.
void piece_function_register(sqlite::Connection& conn, void* app, void (*destroy)(void*), int& rc) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  rc = sqlite3_create_function_v2(conn.raw(), "lorewell_pieces", -1, kFlags, app, piece_function, nullptr, nullptr,
                                  destroy);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(conn.raw(), "lorewell_order_key", 2, kFlags, nullptr, order_key_function, nullptr,
                                    nullptr, nullptr);
}

Result<sqlite::Connection> open_build_connection(const std::filesystem::path& database_file,
                                                 const std::stop_token& stop) {
  auto conn = db(sqlite::Connection::open(database_file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  if (!conn) return conn;
  int rc = SQLITE_OK;
  piece_function_register(*conn, nullptr, nullptr, rc);
  if (rc != SQLITE_OK) return std::unexpected(AppError::database(sqlite::Error::from_db(conn->raw(), rc)));
  // A stop asked for interrupts the statement under way; its step rolls back.
  sqlite3_progress_handler(
      conn->raw(), 1000,
      [](void* token) { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; },
      const_cast<std::stop_token*>(&stop));
  const std::string file = database_file.string() + std::string(kSearchIndexSuffix);
  LW_TRY_VOID(db(conn->execute("ATTACH DATABASE ?1 AS search", file)));
  return conn;
}

void run_build(const std::filesystem::path& database_file, const std::string& identity, const std::stop_token& stop) {
  auto conn = open_build_connection(database_file, stop);
  auto built = conn ? build(*conn, identity, stop) : drop_value(std::move(conn));
  if (!built && !stop.stop_requested())
    log::warn(kLogTarget, "搜索索引未能建好，搜索将逐篇读取笔记: {}", built.error().text());
}

// The background build of one main connection; the connection's pieces function owns it, so that
// closing the connection stops the build and waits for it.
class Builder {
 public:
  void start(std::filesystem::path database_file, std::string identity) {
    thread_ = std::jthread([file = std::move(database_file), identity = std::move(identity)](std::stop_token stop) {
      run_build(file, identity, stop);
    });
  }
  static void destroy(void* self) { delete static_cast<Builder*>(self); }

 private:
  std::jthread thread_;
};

}  // namespace

std::optional<std::int64_t> search_order_day(std::string_view t) {
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto year = field(t, 0, 4, 0, 9999), month = field(t, 5, 2, 1, 12), day = field(t, 8, 2, 1, 31);
  if (!year || !month || !day) return std::nullopt;
  return (*year * 12 + *month - 1) * 31 + *day - 1;
}

std::string search_pieces(std::string_view text) {
  std::string out;
  append_pieces(out, text);
  return out;
}

std::string search_pieces_match(const std::vector<std::string_view>& words) {
  std::vector<std::string> conditions;
  for (auto word : words) {
    std::u32string chars = decode(word);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= chars.size(); ++i) {
      if (i < chars.size() && chars[i] != U'%' && chars[i] != U'_') continue;
      if (i > start) {
        std::string c = part_condition(std::u32string_view(chars).substr(start, i - start));
        if (std::find(conditions.begin(), conditions.end(), c) == conditions.end()) conditions.push_back(std::move(c));
      }
      start = i + 1;
    }
  }
  std::string out;
  for (const auto& c : conditions) {
    if (!out.empty()) out += " AND ";
    out += c;
  }
  return out;
}

bool search_index_ready(sqlite::Connection& conn) {
  if (!conn.is_open()) return false;
  const char* main_file = sqlite3_db_filename(conn.raw(), "main");
  if (!main_file || !*main_file) return false;
  if (sqlite3_db_filename(conn.raw(), kSchema.data()) == nullptr) {
    const std::string file = std::string(main_file) + std::string(kSearchIndexSuffix);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return false;
    if (!conn.execute("ATTACH DATABASE ?1 AS search", file)) return false;
  }
  const std::string identity = file_identity(main_file);
  if (identity.empty()) return false;
  auto ready = conn.query_row(
      "SELECT EXISTS (SELECT 1 FROM search.index_state WHERE id = 1 AND format = ?1 AND file = ?2 AND complete = 1)",
      [](const sqlite::Row& r) { return r.get<bool>(0); }, kFormat, identity);
  return ready && *ready;
}

bool wait_for_search_index(PoisonMutex<sqlite::Connection>& mutex, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      auto conn = mutex.lock();
      if (conn && search_index_ready(**conn)) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void set_search_build_hooks(SearchBuildHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  hooks_slot() = std::move(hooks);
}

bool attach_search_index(sqlite::Connection& conn, const std::filesystem::path& database_file) {
  const std::string file = database_file.string() + std::string(kSearchIndexSuffix);
  auto* builder = new Builder;
  int rc = SQLITE_OK;
  piece_function_register(conn, builder, &Builder::destroy, rc);  // which frees the builder when it fails
  auto fail = [&](std::string_view what, const AppError& e) {
    log::warn(kLogTarget, "搜索索引不可用（{}）: {}", what, e.text());
    (void)conn.execute_batch(kDropTriggers);
    // Without the triggers it falls behind: no other connection may trust it, and the next open checks it.
    if (sqlite3_db_filename(conn.raw(), kSchema.data()) != nullptr) {
      (void)conn.execute_batch("UPDATE search.index_state SET complete = 0");
      (void)conn.execute_batch("DETACH DATABASE search");
    }
    return false;
  };
  if (rc != SQLITE_OK) return fail("注册函数", AppError::database(sqlite::Error::from_db(conn.raw(), rc)));
  if (sqlite3_db_filename(conn.raw(), kSchema.data()) == nullptr) {
    // Like the library, the user's alone whatever the umask.
    if (int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
      (void)::fchmod(fd, 0600);
      ::close(fd);
    }
    if (auto attached = db(conn.execute("ATTACH DATABASE ?1 AS search", file)); !attached)
      return fail("打开", attached.error());
  }
  const std::string identity = file_identity(database_file);
  if (auto made = prepare_at_open(conn, identity); !made) return fail("准备", made.error());
  if (auto made = db(conn.execute_batch(triggers())); !made) return fail("触发器", made.error());
  builder->start(database_file, identity);
  return true;
}

}  // namespace lorewell::database
