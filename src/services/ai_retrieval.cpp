/*
 * Turns a chat question into the note excerpts that go into the prompt, with the ids of those
 * notes. The question becomes search terms, a matcher over these terms counts the hits in each
 * note, and that count is handed to the database queries as a callback. Rows from the hit query
 * come first and keep their rank; full-text rows only fill the places left. Both public entry
 * points end in the same routine and differ only in the connections they give it.
 */
#include "services/ai_retrieval.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "database/ai.hpp"
#include "database/with_connection.hpp"
#include "services/ai_provider.hpp"
#include "services/ai_terms.hpp"
#include "util/json.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::ai {

namespace {

// Common words of a question that say nothing about its subject; two stand in it twice.
constexpr std::string_view kStopWords[] = {
    "的",   "了",     "在",   "是",     "我",   "有",   "和",   "就",   "不",   "人",   "都",   "一",   "一个",
    "上",   "也",     "很",   "到",     "说",   "要",   "去",   "你",   "会",   "着",   "没有", "看",   "好",
    "自己", "这",     "他",   "她",     "它",   "吗",   "什么", "怎么", "哪",   "那",   "里",   "面",   "里面",
    "这个", "那个",   "还",   "能",     "可以", "被",   "把",   "给",   "让",   "用",   "从",   "写",   "中",
    "吧",   "呢",     "啊",   "哦",     "嗯",   "请",   "帮",   "关于", "介绍", "描述", "内容", "告诉", "解释",
    "如何", "为什么", "哪些", "什么样", "看看", "帮我", "一下", "有没", "没有", "里的", "里面", "那些",
};

constexpr std::string_view kContextHeader = "以下是通过关键词检索到的笔记内容（可能相关，也可能无关）：\n\n";

// Compares the whole keyword, after pairing: 什么是知识 gives 什么, 么是, 是知 and 知识, of which only 什么 is
// dropped.
bool is_stop_word(std::string_view word) {
  return std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords);
}

// The underscore joins here, so snake_case stays one keyword, whereas the fallback pieces split at
// it.
bool is_word_char(char32_t c) { return c == U'_' || unicode::is_alphanumeric(c); }

bool is_ascii(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass as
  // ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Nothing is escaped: pieces from next_piece are purely alphanumeric and so hold no "%" or "_".
std::string like_pattern(std::string_view text) { return fmt::format("%{}%", text); }

// Quotes each keyword as an FTS5 string, inner quotes doubled, so that none is read as query
// syntax: rust and 笔记 become "rust" OR "笔记".
std::string fts_match_text(const std::vector<std::string>& keywords) {
  std::string match;
  for (const auto& keyword : keywords) {
    if (!match.empty()) match += " OR ";
    match += '"';
    for (char c : keyword) {
      if (c == '"') match += '"';
      match += c;
    }
    match += '"';
  }
  return match;
}

// The first row with an id wins, so a note found by both queries keeps its place from the first.
void add_unique(std::vector<database::RetrievalRow>& found, database::RetrievalRow row) {
  bool taken = std::any_of(found.begin(), found.end(), [&](const auto& r) { return r.id == row.id; });
  if (!taken) found.push_back(std::move(row));
}

}  // namespace

// Unified ideographs, Extension A, and Hiragana with Katakana. Other scripts, Hangul among them,
// are cut as words.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF);
}

void push_cjk_keywords(std::u32string& run, std::vector<std::string>& keywords) {
  auto utf8 = [](std::u32string_view chars) {
    std::string out;
    for (char32_t c : chars) unicode::append_utf8(out, c);
    return out;
  };
  if (run.size() == 1) keywords.push_back(utf8(run));
  // Written as i + 1 < size because size - 1 would wrap around for an empty run, which callers do
  // pass.
  for (std::size_t i = 0; i + 1 < run.size(); ++i) keywords.push_back(utf8(std::u32string_view(run).substr(i, 2)));
  run.clear();
}

// At most one of run and word is non-empty at a time, since each is flushed before the other
// grows; this keeps keywords in question order. 用Rust写笔记 yields 用, Rust, 写笔, 笔记, and the stop word
// 用 is then dropped.
std::vector<std::string> extract_keywords(std::string_view question) {
  std::string text = unicode::lossy(question);
  std::vector<std::string> found;
  std::u32string run;
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) found.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = unicode::next_code_point(text, pos);
    if (is_cjk(c)) {
      end_word();
      run.push_back(c);
      continue;
    }
    push_cjk_keywords(run, found);
    if (is_word_char(c)) {
      unicode::append_utf8(word, c);
    } else {
      end_word();
    }
  }
  push_cjk_keywords(run, found);
  end_word();

  std::vector<std::string> kept;
  for (auto& keyword : found) {
    if (keyword.empty() || is_stop_word(keyword)) continue;
    if (std::find(kept.begin(), kept.end(), keyword) != kept.end()) continue;
    kept.push_back(std::move(keyword));
  }
  return kept;
}

// The returned view points into the text given to the constructor, which must outlive it.
std::optional<std::string_view> LikePatterns::next_piece() {
  while (!rest_.empty()) {
    std::size_t pos = 0;
    std::size_t piece_end = 0;
    // The piece runs up to the first character that is not alphanumeric (the underscore splits).
    while (pos < rest_.size()) {
      std::size_t here = pos;
      if (!unicode::is_alphanumeric(unicode::next_code_point(rest_, pos))) {
        piece_end = here;
        break;
      }
      piece_end = pos;
    }
    std::string_view piece = rest_.substr(0, piece_end);
    // pos is already past the separator, so every round shortens the rest and the loop ends.
    rest_.remove_prefix(pos);
    // Counts bytes: a lone ASCII letter is skipped, a lone Chinese character (three bytes) is
    // kept.
    if (piece.size() > 1) return piece;
  }
  return std::nullopt;
}

std::optional<std::string> LikePatterns::next_like_pattern() {
  if (auto piece = next_piece()) return like_pattern(*piece);
  return std::nullopt;
}

SearchTerms search_terms(std::string_view question) {
  SearchTerms found;
  found.terms = extract_keywords(question);
  found.keywords = !found.terms.empty();
  if (!found.keywords) {
    // Needs a name of its own because LikePatterns holds only a view of it. A question such as 什么？
    // gets here: its one pair is a stop word, so 什么 is searched as a piece.
    std::string text = unicode::lossy(question);
    LikePatterns fallback(text);
    while (auto piece = fallback.next_piece()) found.terms.emplace_back(*piece);
  }
  return found;
}

namespace {

// Retrieval with the substring scan on `scan` (one connection, or several scanned at once) and
// the full-text query on `conn`, one of them.
Result<RetrievedNotes> retrieve_on(sqlite::Connection& conn, std::span<sqlite::Connection> scan,
                                   std::string_view question) {
  SearchTerms search = search_terms(question);

  std::vector<database::RetrievalRow> found;
  if (!search.terms.empty()) {
    TermMatcher matcher(search.terms);
    database::HitCounter hits = [&](std::string_view title, std::string_view content) {
      return matcher.hits(title, content);
    };
    auto indexed = database::query_notes_by_pieces(scan[0], search.terms, hits, kRetrievalLimit);
    if (!indexed) return std::unexpected(indexed.error());
    // An empty optional means the substring index gave no answer, and the notes are scanned
    // instead; an error has already ended the retrieval.
    auto rows = *indexed ? Result<std::vector<database::RetrievalRow>>(std::move(**indexed))
                         : database::query_notes_by_hits(scan, hits, kRetrievalLimit);
    if (!rows) return std::unexpected(rows.error());
    for (auto& row : *rows) add_unique(found, std::move(row));
  }
  // Fallback pieces never reach the full-text query: the list is then empty and ascii_keyword
  // false.
  const auto& keywords = search.keywords ? search.terms : std::vector<std::string>{};
  bool ascii_keyword = std::any_of(keywords.begin(), keywords.end(), [](const auto& k) { return is_ascii(k); });
  if (ascii_keyword && found.size() < kRetrievalLimit) {
    // Errors of the index query leave the list as the first query made it.
    if (auto rows = database::query_notes_by_match(conn, fts_match_text(keywords), kRetrievalLimit)) {
      for (auto& row : *rows) {
        if (found.size() >= kRetrievalLimit) break;
        add_unique(found, std::move(row));
      }
    }
  }
  if (found.size() > kRetrievalLimit) found.resize(kRetrievalLimit);

  RetrievedNotes result;
  if (found.empty()) return result;
  result.context_text = kContextHeader;
  for (const auto& note : found) {
    // Markup is removed before the cut, so tags do not use up the excerpt and none is cut in half.
    fmt::format_to(std::back_inserter(result.context_text), "---\n标题: {}\n内容: {}\n\n", note.title,
                   unicode::take_chars(strip_html_tags(note.content), kExcerptChars));
    result.note_ids.push_back(note.id);
  }
  return result;
}

}  // namespace

Result<RetrievedNotes> retrieve_notes(sqlite::Connection& conn, std::string_view question) {
  return retrieve_on(conn, std::span(&conn, 1), question);
}

Result<RetrievedNotes> retrieve_for_chat(AppState& state, std::string_view question, std::size_t parts) {
  // The guard lives until the return, so the read connections stay locked during the search. The
  // fallback takes the main lock while holding this one; code needing both must keep that order.
  auto reader = state.retrieval_db.lock();
  if (!reader) return std::unexpected(reader.error());
  auto conns =
      database::retrieval_connections(**reader, state.data_dir, parts == 0 ? database::retrieval_parts() : parts);
  if (!conns.empty()) return retrieve_on(conns[0], conns, question);
  return database::with_connection(state.db, [&](sqlite::Connection& conn) { return retrieve_notes(conn, question); });
}

std::optional<std::string> references_text(const std::vector<std::int64_t>& note_ids) {
  if (note_ids.empty()) return std::nullopt;
  return json::dump(Json(note_ids));
}

}  // namespace lorewell::services::ai
