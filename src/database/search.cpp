#include "database/search.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "database/rows.hpp"
#include "database/search_index.hpp"
#include "util/unicode.hpp"

namespace lorewell::database {

namespace {

constexpr std::size_t kLeadChars = 30;
constexpr std::size_t kWindowChars = 150;
constexpr std::string_view kEllipsis = "...";
constexpr std::string_view kMarkOpen = "<mark>";
constexpr std::string_view kMarkClose = "</mark>";

constexpr std::string_view kIndexQuery =
    "SELECT n.id, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) as snippet, n.updated_at, "
    "n.folder_id FROM notes_fts fts JOIN notes n ON fts.rowid = n.id WHERE notes_fts MATCH ?1 AND n.is_deleted = 0 "
    "ORDER BY rank LIMIT ?2";

// The index stage; none when it fails or finds nothing.
std::vector<SearchResult> index_stage(sqlite::Connection& conn, const std::string& match, std::int64_t limit) {
  auto stmt = conn.prepare(kIndexQuery);
  if (!stmt || !stmt->bind_all(match, limit)) return {};
  auto hits = stmt->collect(read_search_hit_row);
  if (!hits) return {};
  return std::move(*hits);
}

// "(n.title LIKE ?k OR n.content LIKE ?k)" for each word, numbered from `first`, joined by AND.
std::string like_conditions(std::size_t count, std::size_t first) {
  std::string conditions;
  for (std::size_t k = first; k < first + count; ++k) {
    if (k > first) conditions += " AND ";
    conditions += fmt::format("(n.title LIKE ?{0} OR n.content LIKE ?{0})", k);
  }
  return conditions;
}

Result<void> bind_patterns(sqlite::Statement& stmt, const std::vector<std::string_view>& words, int first) {
  int index = first;
  for (auto word : words) LW_TRY_VOID(db(stmt.bind(index++, fmt::format("%{}%", word))));
  return {};
}

// The substring rows still wanted after the index stage's hits: at most `need`, newest first,
// none of those already taken.
struct Wanted {
  const std::vector<std::string_view>& words;
  const std::vector<SearchResult>& taken;
  std::size_t need;
  std::vector<SearchLikeRow> rows;

  bool is_taken(std::int64_t id) const {
    return std::any_of(taken.begin(), taken.end(), [&](const SearchResult& r) { return r.id == id; });
  }
  // False once enough rows are in.
  bool add(SearchLikeRow row) {
    if (rows.size() < need && !is_taken(row.id)) rows.push_back(std::move(row));
    return rows.size() < need;
  }
  bool done() const { return rows.size() >= need; }
};

Result<void> collect_into(sqlite::Statement& stmt, Wanted& wanted) {
  for (;;) {
    auto more = db(stmt.step());
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto row = db(read_search_like_row(stmt.row()));
    if (!row) return std::unexpected(row.error());
    if (!wanted.add(std::move(*row))) return {};
  }
}

// Every live note, newest first, until enough are found; "+" keeps the planner off the is_deleted
// index, which would test every live note and then sort the hits. The road without the index.
Result<void> scan_stage(sqlite::Connection& conn, Wanted& wanted) {
  auto stmt = db(conn.prepare(fmt::format(
      "SELECT n.id, n.title, n.content, n.updated_at, n.folder_id FROM notes n WHERE +n.is_deleted = 0 AND ({}) "
      "ORDER BY n.updated_at DESC, n.id DESC",
      like_conditions(wanted.words.size(), 1))));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(bind_patterns(*stmt, wanted.words, 1));
  return collect_into(*stmt, wanted);
}

// The newest live notes looked at first: a word in many notes fills the answer there, without
// asking the index for all of them. Enough only when it fills the answer.
constexpr std::int64_t kProbeNotes = 64;

Result<void> probe_newest(sqlite::Connection& conn, Wanted& wanted) {
  auto stmt = db(conn.prepare(
      fmt::format("SELECT n.id, n.title, n.content, n.updated_at, n.folder_id FROM notes n WHERE n.id IN "
                  "(SELECT id FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC, id DESC LIMIT ?{0}) AND ({1}) "
                  "ORDER BY n.updated_at DESC, n.id DESC",
                  wanted.words.size() + 1, like_conditions(wanted.words.size(), 1))));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(bind_patterns(*stmt, wanted.words, 1));
  LW_TRY_VOID(db(stmt->bind(static_cast<int>(wanted.words.size()) + 1, kProbeNotes)));
  return collect_into(*stmt, wanted);
}

// Reads the note under one of the index's order keys when it is live and holds every word as a
// substring.
class NoteCheck {
 public:
  static Result<NoteCheck> prepare(sqlite::Connection& conn, const std::vector<std::string_view>& words) {
    auto stmt = db(conn.prepare(fmt::format(
        "SELECT n.id, n.title, n.content, n.updated_at, n.folder_id FROM search.note_stamps s JOIN notes n ON n.id = "
        "s.id WHERE s.order_key = ?1 AND n.is_deleted = 0 AND ({})",
        like_conditions(words.size(), 2))));
    if (!stmt) return std::unexpected(stmt.error());
    return NoteCheck(std::move(*stmt), words);
  }
  Result<std::optional<SearchLikeRow>> run(std::int64_t key) {
    stmt_.reset();  // which clears the bindings too
    LW_TRY_VOID(db(stmt_.bind(1, key)));
    LW_TRY_VOID(bind_patterns(stmt_, words_, 2));
    auto more = db(stmt_.step());
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<SearchLikeRow>{};
    auto row = db(read_search_like_row(stmt_.row()));
    if (!row) return std::unexpected(row.error());
    return std::optional(std::move(*row));
  }

 private:
  NoteCheck(sqlite::Statement stmt, const std::vector<std::string_view>& words)
      : stmt_(std::move(stmt)), words_(words) {}
  sqlite::Statement stmt_;
  const std::vector<std::string_view>& words_;
};

// The oldest of the notes the probe looked at: it looked at every live note from there on.
struct ProbeEnd {
  std::string updated_at;
  std::int64_t id = 0;
  bool older(const SearchLikeRow& row) const { return std::tie(row.updated_at, row.id) < std::tie(updated_at, id); }
};

bool newer(const SearchLikeRow& a, const SearchLikeRow& b) {
  return std::tie(a.updated_at, a.id) > std::tie(b.updated_at, b.id);
}

// The oldest of the notes the probe looked at; none when it looked at every live note.
Result<std::optional<ProbeEnd>> probe_end(sqlite::Connection& conn) {
  auto stmt = db(conn.prepare(
      "SELECT updated_at, id FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC, id DESC LIMIT 1 OFFSET ?1"));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(db(stmt->bind(1, kProbeNotes - 1)));
  auto more = db(stmt->step());
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<ProbeEnd>{};
  auto updated_at = db(stmt->row().get<std::string>(0));
  if (!updated_at) return std::unexpected(updated_at.error());
  return ProbeEnd{std::move(*updated_at), sqlite3_column_int64(stmt->raw(), 1)};
}

// The notes the index names under keys below `below`, read in the statement's order, each checked;
// those older than the probe's end and not taken go to `found`, until `stop` says enough. False
// when the index cannot be asked.
template <class Stop>
Result<bool> check_named(sqlite::Connection& conn, std::string_view sql, const std::string& match, std::int64_t below,
                         NoteCheck& check, const Wanted& wanted, const ProbeEnd& from,
                         std::vector<SearchLikeRow>& found, Stop stop) {
  auto stmt = conn.prepare(sql);
  if (!stmt || !stmt->bind_all(match, below)) return false;
  for (;;) {
    auto more = stmt->step();
    if (!more) return false;
    if (!*more) return true;
    const std::int64_t key = sqlite3_column_int64(stmt->raw(), 0);
    if (stop(key)) return true;
    auto row = check.run(key);
    if (!row) return std::unexpected(row.error());
    if (*row && from.older(**row) && !wanted.is_taken((*row)->id)) found.push_back(std::move(**row));
  }
}

// The notes the substring index names older than `from` (the oldest the probe looked at), newest
// first, each checked with the substring rule itself. Those of a negative key are all checked; the
// others are read from the highest key, and once enough are found the rest of their day, which
// may still hold newer ones, ends the read. False when the index cannot be asked; the caller then
// scans.
Result<bool> index_substring_stage(sqlite::Connection& conn, Wanted& wanted, const std::string& match,
                                   const ProbeEnd& from) {
  auto check = NoteCheck::prepare(conn, wanted.words);
  if (!check) return std::unexpected(check.error());
  std::vector<SearchLikeRow> found;
  auto unordered = check_named(conn, "SELECT rowid FROM search.note_pieces WHERE note_pieces MATCH ?1 AND rowid < ?2",
                               match, 0, *check, wanted, from, found, [](std::int64_t) { return false; });
  if (!unordered || !*unordered) return unordered;
  const std::size_t unordered_found = found.size();
  // Keys of later days than the probe's end belong to notes the probe looked at.
  std::int64_t below = std::numeric_limits<std::int64_t>::max();
  if (auto day = search_order_day(from.updated_at)) below = (*day + 1) << kSearchOrderTieBits;
  const std::size_t need = wanted.need - wanted.rows.size();
  std::optional<std::int64_t> last_day, full_day;
  auto ordered =
      check_named(conn,
                  "SELECT rowid FROM search.note_pieces WHERE note_pieces MATCH ?1 AND rowid >= 0 AND rowid < ?2 "
                  "ORDER BY rowid DESC",
                  match, below, *check, wanted, from, found, [&](std::int64_t key) {
                    // Enough were found up to the last key read: only the rest of its day may still matter.
                    if (!full_day && found.size() - unordered_found >= need) full_day = last_day;
                    last_day = key >> kSearchOrderTieBits;
                    return full_day && *last_day < *full_day;
                  });
  if (!ordered || !*ordered) return ordered;
  std::sort(found.begin(), found.end(), newer);
  for (auto& row : found)
    if (!wanted.add(std::move(row))) break;
  return true;
}

// The notes that only the substring rule finds, after the index stage's hits.
Result<std::vector<SearchResult>> substring_stage(sqlite::Connection& conn, const std::vector<std::string_view>& words,
                                                  const std::vector<SearchResult>& taken, std::size_t need) {
  Wanted wanted{words, taken, need, {}};
  bool served = false;
  if (search_index_ready(conn)) {
    LW_TRY_VOID(probe_newest(conn, wanted));
    served = wanted.done();
    if (!served) {
      if (std::string match = search_pieces_match(words); !match.empty()) {
        // The probe's hits stay: the index is asked only for the notes older than it looked at.
        auto from = probe_end(conn);
        if (!from) return std::unexpected(from.error());
        served = !*from;
        if (!served) {
          auto asked = index_substring_stage(conn, wanted, match, **from);
          if (!asked) return std::unexpected(asked.error());
          served = *asked;
        }
      }
    }
  }
  if (!served) {
    wanted.rows.clear();
    LW_TRY_VOID(scan_stage(conn, wanted));
  }
  std::vector<SearchResult> out;
  out.reserve(wanted.rows.size());
  for (auto& row : wanted.rows)
    out.push_back({row.id, std::move(row.title), substring_snippet(row.content, words), std::move(row.updated_at),
                   row.folder_id});
  return out;
}

// Text as code points.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(unicode::next_code_point(text, pos));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) unicode::append_utf8(out, c);
  return out;
}

// The full lowercase form of a text, with the index of the original character each lowercase
// character came from: lowercasing may change the length (U+0130 becomes two characters).
struct Folded {
  std::u32string text;
  std::vector<std::size_t> origin;
};

Folded fold(std::u32string_view text) {
  Folded f;
  f.text.reserve(text.size());
  f.origin.reserve(text.size());
  std::string one;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      f.text.push_back(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
      f.origin.push_back(i);
      continue;
    }
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
      f.text.push_back(c);
      f.origin.push_back(i);
      continue;
    }
    one.clear();
    unicode::append_utf8(one, c);
    for (char32_t lc : decode(unicode::to_lower(one))) {
      f.text.push_back(lc);
      f.origin.push_back(i);
    }
  }
  return f;
}

std::u32string fold_word(std::string_view word) { return fold(decode(word)).text; }

// Tags removed: "<" starts one and ">" ends it; neither is kept.
std::u32string strip_tags(std::string_view content) {
  std::u32string out;
  out.reserve(content.size());
  bool in_tag = false;
  for (std::size_t pos = 0; pos < content.size();) {
    char32_t c = unicode::next_code_point(content, pos);
    if (c == U'<') in_tag = true;
    else if (c == U'>') in_tag = false;
    else if (!in_tag) out.push_back(c);
  }
  return out;
}

struct Span {
  std::size_t begin, end;  // characters of the original text, end exclusive
};

// Every occurrence of every word in `text`, as spans of `text`, sorted and merged where they
// overlap, so that each character is marked at most once; hits that only touch keep a mark each.
std::vector<Span> hits(std::u32string_view text, const std::vector<std::u32string>& words) {
  Folded folded = fold(text);
  std::vector<Span> spans;
  for (const auto& w : words) {
    if (w.empty()) continue;
    for (std::size_t at = folded.text.find(w); at != std::u32string::npos; at = folded.text.find(w, at + w.size()))
      spans.push_back({folded.origin[at], folded.origin[at + w.size() - 1] + 1});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.begin < merged.back().end) merged.back().end = std::max(merged.back().end, s.end);
    else merged.push_back(s);
  }
  return merged;
}

}  // namespace

std::string substring_snippet(std::string_view content, const std::vector<std::string_view>& words) {
  std::u32string text = strip_tags(content);
  if (text.empty()) return {};

  std::vector<std::u32string> folded_words;
  folded_words.reserve(words.size());
  for (auto w : words) folded_words.push_back(fold_word(w));

  // The anchor: where the first word (in query order) that occurs at all first occurs.
  std::size_t start = 0;
  Folded folded = fold(text);
  for (const auto& w : folded_words) {
    if (w.empty()) continue;
    std::size_t at = folded.text.find(w);
    if (at == std::u32string::npos) continue;
    std::size_t anchor = folded.origin[at];
    start = anchor > kLeadChars ? anchor - kLeadChars : 0;
    break;
  }
  std::size_t end = std::min(text.size(), start + kWindowChars);
  std::u32string_view window = std::u32string_view(text).substr(start, end - start);

  std::string out;
  if (start > 0) out += kEllipsis;
  std::size_t pos = 0;
  for (const Span& s : hits(window, folded_words)) {
    out += encode(window.substr(pos, s.begin - pos));
    out += kMarkOpen;
    out += encode(window.substr(s.begin, s.end - s.begin));
    out += kMarkClose;
    pos = s.end;
  }
  out += encode(window.substr(pos));
  if (end < text.size()) out += kEllipsis;
  return out;
}

Result<std::vector<SearchResult>> search_notes(DbMutex& mutex, std::string_view query, std::uint64_t limit) {
  std::string_view trimmed = unicode::trim(query);
  if (trimmed.empty()) return std::vector<SearchResult>{};
  auto bound_limit = static_cast<std::int64_t>(std::min(limit, kMaxSearchLimit));
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  std::vector<SearchResult> found;
  if (std::string match = fts_match_text(trimmed); !match.empty()) found = index_stage(**conn, match, bound_limit);
  auto limit_size = static_cast<std::size_t>(bound_limit);
  if (found.size() >= limit_size) return found;
  auto rest = substring_stage(**conn, unicode::split_whitespace(trimmed), found, limit_size - found.size());
  if (!rest) return std::unexpected(rest.error());
  for (auto& r : *rest) found.push_back(std::move(r));
  return found;
}

}  // namespace lorewell::database
