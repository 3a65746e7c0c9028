#include "database/search.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include <fmt/format.h>

#include "database/rows.hpp"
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

// Walks notes newest first and stops at the limit; "+" keeps the planner off the is_deleted index,
// which would test every live note and then sort the hits.
Result<std::vector<SearchResult>> substring_stage(sqlite::Connection& conn, const std::vector<std::string_view>& words,
                                                  std::int64_t limit) {
  std::string conditions;
  for (std::size_t k = 1; k <= words.size(); ++k) {
    if (k > 1) conditions += " AND ";
    conditions += fmt::format("(n.title LIKE ?{0} OR n.content LIKE ?{0})", k);
  }
  auto stmt = db(conn.prepare(fmt::format(
      "SELECT n.id, n.title, n.content, n.updated_at, n.folder_id FROM notes n WHERE +n.is_deleted = 0 AND ({}) "
      "ORDER BY n.updated_at DESC LIMIT ?{}",
      conditions, words.size() + 1)));
  if (!stmt) return std::unexpected(stmt.error());
  int index = 0;
  for (auto word : words) LW_TRY_VOID(db(stmt->bind(++index, fmt::format("%{}%", word))));
  LW_TRY_VOID(db(stmt->bind(++index, limit)));
  auto rows = db(stmt->collect(read_search_like_row));
  if (!rows) return std::unexpected(rows.error());
  std::vector<SearchResult> out;
  out.reserve(rows->size());
  for (auto& row : *rows)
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
  if (std::string match = fts_match_text(trimmed); !match.empty()) {
    auto found = index_stage(**conn, match, bound_limit);
    if (!found.empty()) return found;
  }
  return substring_stage(**conn, unicode::split_whitespace(trimmed), bound_limit);
}

}  // namespace lorewell::database
