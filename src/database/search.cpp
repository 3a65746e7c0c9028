#include "database/search.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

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

// Checks one note the index named (live, every word as a substring) and takes it when it holds.
class NoteCheck {
 public:
  static Result<NoteCheck> prepare(sqlite::Connection& conn, const std::vector<std::string_view>& words) {
    auto stmt = db(conn.prepare(fmt::format(
        "SELECT n.id, n.title, n.content, n.updated_at, n.folder_id FROM notes n WHERE n.id = ?1 AND n.is_deleted = 0 "
        "AND ({})",
        like_conditions(words.size(), 2))));
    if (!stmt) return std::unexpected(stmt.error());
    return NoteCheck(std::move(*stmt));
  }
  Result<void> run(std::int64_t id, Wanted& wanted) {
    if (wanted.is_taken(id)) return {};
    stmt_.reset();  // which clears the bindings too
    LW_TRY_VOID(db(stmt_.bind(1, id)));
    LW_TRY_VOID(bind_patterns(stmt_, wanted.words, 2));
    return collect_into(stmt_, wanted);
  }

 private:
  explicit NoteCheck(sqlite::Statement stmt) : stmt_(std::move(stmt)) {}
  sqlite::Statement stmt_;
};

// How many entries of the notes' order the walk reads per note named, before it sorts the rest.
constexpr std::size_t kWalkPerCandidate = 32;
constexpr std::size_t kWalkSlack = 1024;

// Where the walk stopped: the candidates older than this are still to check.
struct WalkEnd {
  bool done = false;
  std::string updated_at;
  std::int64_t id = 0;
};

// The notes' order walked from the newest, each candidate met checked, until the answer is full or
// the walk has read its share: when candidates are many, the first of them in that order are found
// without sorting all.
Result<WalkEnd> walk_newest(sqlite::Connection& conn, const std::vector<std::int64_t>& candidates, const WalkEnd& from,
                            NoteCheck& check, Wanted& wanted) {
  auto stmt =
      db(conn.prepare("SELECT id, updated_at FROM search.note_stamps WHERE (updated_at, id) < (?1, ?2) "
                      "ORDER BY updated_at DESC, id DESC"));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(db(stmt->bind_all(from.updated_at, from.id)));
  const std::size_t budget = candidates.size() * kWalkPerCandidate + kWalkSlack;
  WalkEnd end;
  for (std::size_t walked = 0; !wanted.done(); ++walked) {
    auto more = db(stmt->step());
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    std::int64_t id = sqlite3_column_int64(stmt->raw(), 0);
    if (std::binary_search(candidates.begin(), candidates.end(), id)) LW_TRY_VOID(check.run(id, wanted));
    if (walked + 1 >= budget && !wanted.done()) {
      auto updated_at = db(stmt->row().get<std::string>(1));
      if (!updated_at) return std::unexpected(updated_at.error());
      end.updated_at = std::move(*updated_at);
      end.id = id;
      return end;
    }
  }
  end.done = true;
  return end;
}

// The candidates older than where the walk stopped, newest first.
sqlite::Result<std::vector<std::int64_t>> sorted_rest(sqlite::Connection& conn, const std::string& match,
                                                      const WalkEnd& from) {
  auto stmt = conn.prepare(
      "SELECT s.id FROM search.note_pieces p JOIN search.note_stamps s ON s.id = p.rowid "
      "WHERE note_pieces MATCH ?1 AND (s.updated_at, s.id) < (?2, ?3) ORDER BY s.updated_at DESC, s.id DESC");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(match, from.updated_at, from.id); !bound) return std::unexpected(bound.error());
  return stmt->collect([](const sqlite::Row& r) { return r.get<std::int64_t>(0); });
}

// The oldest of the notes the probe looked at; none when it looked at every live note.
Result<std::optional<WalkEnd>> probe_end(sqlite::Connection& conn) {
  auto stmt = db(conn.prepare(
      "SELECT updated_at, id FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC, id DESC LIMIT 1 OFFSET ?1"));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(db(stmt->bind(1, kProbeNotes - 1)));
  auto more = db(stmt->step());
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<WalkEnd>{};
  auto updated_at = db(stmt->row().get<std::string>(0));
  if (!updated_at) return std::unexpected(updated_at.error());
  return WalkEnd{false, std::move(*updated_at), sqlite3_column_int64(stmt->raw(), 1)};
}

// The notes the substring index names older than `from` (the newest looked at already), newest
// first, each checked with the substring rule itself. False when the index cannot be asked; the
// caller then scans.
Result<bool> index_substring_stage(sqlite::Connection& conn, Wanted& wanted, const std::string& match,
                                   const WalkEnd& from) {
  auto candidates = [&]() -> sqlite::Result<std::vector<std::int64_t>> {
    auto stmt = conn.prepare("SELECT rowid FROM search.note_pieces WHERE note_pieces MATCH ?1 ORDER BY rowid");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, match); !bound) return std::unexpected(bound.error());
    return stmt->collect([](const sqlite::Row& r) { return r.get<std::int64_t>(0); });
  }();
  if (!candidates) return false;
  if (candidates->empty()) return true;
  auto check = NoteCheck::prepare(conn, wanted.words);
  if (!check) return std::unexpected(check.error());
  auto walked = walk_newest(conn, *candidates, from, *check, wanted);
  if (!walked) return std::unexpected(walked.error());
  if (walked->done) return true;
  auto rest = sorted_rest(conn, match, *walked);
  if (!rest) return false;
  for (std::int64_t id : *rest) {
    LW_TRY_VOID(check->run(id, wanted));
    if (wanted.done()) break;
  }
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
