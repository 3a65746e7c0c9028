// Note retrieval for chat: cuts keywords from a question without a word segmenter (CJK text as
// single characters or overlapping pairs, other text as words, common Chinese words left out),
// ranks the notes outside the trash by how many keywords they contain, tops the list up from the
// full-text index when a keyword is plain ASCII, and turns at most five notes into the context
// text of the chat's system prompt. A question is searched for all its keywords (or fallback
// pieces): through the substring index, reading only the notes that may hold them, or without it
// in one pass over the notes whatever their number. Pure functions apart from
// retrieve_notes, which runs two statements on a connection the caller holds, and
// retrieve_for_chat, which runs them on retrieval's own read connections, the notes cut in parts
// scanned at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "state.hpp"
#include "util/sqlite.hpp"

namespace lorewell::services::ai {

inline constexpr std::size_t kRetrievalLimit = 5;
inline constexpr std::size_t kExcerptChars = 500;

struct RetrievedNotes {
  std::string context_text;
  std::vector<std::int64_t> note_ids;
};

bool is_cjk(char32_t c);
std::vector<std::string> extract_keywords(std::string_view question);
// Appends the keywords of a run of CJK characters (one character, or its overlapping pairs) and
// empties the run.
void push_cjk_keywords(std::u32string& run, std::vector<std::string>& keywords);

// The fallback patterns of a question without keywords, one at a time.
class LikePatterns {
 public:
  explicit LikePatterns(std::string_view question) : rest_(question) {}
  std::optional<std::string> next_like_pattern();
  // The same piece without the pattern's "%" around it.
  std::optional<std::string_view> next_piece();

 private:
  std::string_view rest_;
};

// What a question is searched for: its keywords, or its fallback pieces when it has none, in the
// order found.
struct SearchTerms {
  std::vector<std::string> terms;
  bool keywords = false;
};
SearchTerms search_terms(std::string_view question);

// REQUIRES: the connection is held by the caller alone. Fails only when the scan's statement
// cannot be prepared.
Result<RetrievedNotes> retrieve_notes(sqlite::Connection& conn, std::string_view question);
// retrieve_notes on the state's read connections, which no other command waits for, the notes
// scanned in `parts` parts at once (0: as many as database::retrieval_parts says); on the main
// connection under its lock when no read connection can be opened.
Result<RetrievedNotes> retrieve_for_chat(AppState& state, std::string_view question, std::size_t parts = 0);

// The note ids as a compact JSON array ("[12,7]"), none for no ids.
std::optional<std::string> references_text(const std::vector<std::int64_t>& note_ids);

}  // namespace lorewell::services::ai
