#include "database/search_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "database/schema.hpp"
#include "util/log.hpp"

namespace lorewell::database {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::database::search_index";
constexpr std::string_view kSchema = "search";
// Raised whenever the pieces change, so that an older file is rebuilt.
constexpr int kFormat = 1;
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

constexpr std::string_view kCreateTables = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS search.note_pieces USING fts5(body, content='', columnsize=0, tokenize='ascii');
CREATE TABLE IF NOT EXISTS search.note_stamps (
    id INTEGER PRIMARY KEY,
    updated_at TEXT,
    words INTEGER
);
CREATE INDEX IF NOT EXISTS search.idx_note_stamps_order ON note_stamps(updated_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS search.index_source (id INTEGER PRIMARY KEY CHECK (id = 1), file TEXT NOT NULL);
)";

// Temporary: they belong to this connection and never to the library's file. The table names
// inside are unqualified, as triggers require; no table of the library bears them.
constexpr std::string_view kTriggers = R"(
CREATE TEMP TRIGGER IF NOT EXISTS search_pieces_insert AFTER INSERT ON notes BEGIN
  INSERT INTO note_pieces(rowid, body) VALUES (new.id, lorewell_pieces(new.title, new.content));
  INSERT OR REPLACE INTO note_stamps(id, updated_at, words) VALUES (new.id, new.updated_at, new.word_count);
END;
CREATE TEMP TRIGGER IF NOT EXISTS search_pieces_update AFTER UPDATE OF title, content ON notes
WHEN old.title IS NOT new.title OR old.content IS NOT new.content BEGIN
  INSERT INTO note_pieces(note_pieces, rowid, body) VALUES ('delete', old.id, lorewell_pieces(old.title, old.content));
  INSERT INTO note_pieces(rowid, body) VALUES (new.id, lorewell_pieces(new.title, new.content));
END;
CREATE TEMP TRIGGER IF NOT EXISTS search_stamps_update AFTER UPDATE OF updated_at, word_count ON notes BEGIN
  UPDATE note_stamps SET updated_at = new.updated_at, words = new.word_count WHERE id = new.id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS search_pieces_delete AFTER DELETE ON notes BEGIN
  INSERT INTO note_pieces(note_pieces, rowid, body) VALUES ('delete', old.id, lorewell_pieces(old.title, old.content));
  DELETE FROM note_stamps WHERE id = old.id;
END;
)";

constexpr std::string_view kDropTriggers = R"(
DROP TRIGGER IF EXISTS temp.search_pieces_insert;
DROP TRIGGER IF EXISTS temp.search_pieces_update;
DROP TRIGGER IF EXISTS temp.search_stamps_update;
DROP TRIGGER IF EXISTS temp.search_pieces_delete;
)";

// The index agrees with the notes when it has a stamp for each note and no other, each with the
// note's time of change and word count (every write of a title or content changes one of them).
// Read from the notes' covering index, so the notes' text is not read.
constexpr std::string_view kInStep = R"(
SELECT (SELECT COUNT(*) FROM search.note_stamps) = (SELECT COUNT(*) FROM main.notes)
   AND NOT EXISTS (SELECT 1 FROM main.notes n LEFT JOIN search.note_stamps s ON s.id = n.id
                   WHERE s.id IS NULL OR s.updated_at IS NOT n.updated_at OR s.words IS NOT n.word_count)
)";

constexpr std::string_view kRebuild = R"(
DROP TABLE IF EXISTS search.note_pieces;
DROP TABLE IF EXISTS search.note_stamps;
CREATE VIRTUAL TABLE search.note_pieces USING fts5(body, content='', columnsize=0, tokenize='ascii');
INSERT INTO search.note_pieces(note_pieces, rank) VALUES ('automerge', 0);
CREATE TABLE search.note_stamps (
    id INTEGER PRIMARY KEY,
    updated_at TEXT,
    words INTEGER
);
INSERT INTO search.note_pieces(rowid, body) SELECT id, lorewell_pieces(title, content) FROM main.notes;
INSERT INTO search.note_stamps(id, updated_at, words) SELECT id, updated_at, word_count FROM main.notes;
CREATE INDEX search.idx_note_stamps_order ON note_stamps(updated_at DESC, id DESC);
INSERT INTO search.note_pieces(note_pieces) VALUES ('optimize');
INSERT INTO search.note_pieces(note_pieces, rank) VALUES ('automerge', 4);
)";

// The database file the index was built from: a file put in its place (a snapshot import renames
// one there) is another file, even when its notes carry the same times and word counts.
std::string file_identity(const std::filesystem::path& database_file) {
  struct stat st {};
  if (::stat(database_file.c_str(), &st) != 0) return {};
  return fmt::format("{}:{}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

// The format and the file it was built from; the notes themselves not compared.
Result<bool> in_step_format(sqlite::Connection& conn, const std::string& identity) {
  auto version = db(conn.query_row("PRAGMA search.user_version", [](const sqlite::Row& r) { return r.get<int>(0); }));
  if (!version) return std::unexpected(version.error());
  if (*version != kFormat || identity.empty()) return false;
  auto source = db(conn.query_list("SELECT file FROM search.index_source", [](const sqlite::Row& r) {
    return r.get<std::string>(0);
  }));
  if (!source) return std::unexpected(source.error());
  return source->size() == 1 && source->front() == identity;
}

Result<bool> in_step(sqlite::Connection& conn, const std::string& identity) {
  auto same = in_step_format(conn, identity);
  if (!same || !*same) return same;
  return db(conn.query_row(kInStep, [](const sqlite::Row& r) { return r.get<bool>(0); }));
}

Result<void> bring_up_to_date(sqlite::Connection& conn, const std::filesystem::path& database_file) {
  LW_TRY_VOID(db(conn.execute_batch("PRAGMA search.journal_mode = WAL; PRAGMA search.synchronous = NORMAL;")));
  LW_TRY_VOID(db(conn.execute_batch(kCreateTables)));
  const std::string identity = file_identity(database_file);
  auto fresh = in_step(conn, identity);
  if (!fresh) return std::unexpected(fresh.error());
  if (*fresh) return {};
  log::info(kLogTarget, "重建搜索索引");
  auto tx = db(sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate));
  if (!tx) return std::unexpected(tx.error());
  LW_TRY_VOID(db(conn.execute_batch(kRebuild)));
  LW_TRY_VOID(db(conn.execute("INSERT OR REPLACE INTO search.index_source (id, file) VALUES (1, ?1)", identity)));
  LW_TRY_VOID(db(conn.execute_batch(fmt::format("PRAGMA search.user_version = {}", kFormat))));
  return db(tx->commit());
}

}  // namespace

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

bool search_index_attached(sqlite::Connection& conn) {
  return conn.is_open() && sqlite3_db_filename(conn.raw(), kSchema.data()) != nullptr;
}

bool search_index_current(sqlite::Connection& conn) {
  if (!conn.is_open()) return false;
  const char* main_file = sqlite3_db_filename(conn.raw(), "main");
  if (!main_file || !*main_file) return false;
  if (!search_index_attached(conn)) {
    const std::string file = std::string(main_file) + std::string(kSearchIndexSuffix);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return false;
    if (!conn.execute("ATTACH DATABASE ?1 AS search", file)) return false;
  }
  auto current = in_step_format(conn, file_identity(main_file));
  return current && *current;
}

bool attach_search_index(sqlite::Connection& conn, const std::filesystem::path& database_file) {
  const std::string file = database_file.string() + std::string(kSearchIndexSuffix);
  int rc = sqlite3_create_function(conn.raw(), "lorewell_pieces", -1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, piece_function,
                                   nullptr, nullptr);
  auto fail = [&](std::string_view what, const AppError& e) {
    log::warn(kLogTarget, "搜索索引不可用（{}）: {}", what, e.text());
    (void)conn.execute_batch(kDropTriggers);
    // Without the triggers it falls behind: no other connection may trust it, and the next open rebuilds it.
    if (search_index_attached(conn)) (void)conn.execute_batch("PRAGMA search.user_version = 0");
    if (search_index_attached(conn)) (void)conn.execute_batch("DETACH DATABASE search");
    return false;
  };
  if (rc != SQLITE_OK) return fail("注册函数", AppError::database(sqlite::Error::from_db(conn.raw(), rc)));
  if (!search_index_attached(conn)) {
    // Like the library, the user's alone whatever the umask.
    if (int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
      (void)::fchmod(fd, 0600);
      ::close(fd);
    }
    if (auto attached = db(conn.execute("ATTACH DATABASE ?1 AS search", file)); !attached)
      return fail("打开", attached.error());
  }
  if (auto made = bring_up_to_date(conn, database_file); !made) return fail("重建", made.error());
  if (auto made = db(conn.execute_batch(kTriggers)); !made) return fail("触发器", made.error());
  return true;
}

}  // namespace lorewell::database
