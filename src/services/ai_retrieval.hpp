// Note retrieval for chat: cuts keywords from a question without a word segmenter (CJK text as
// single characters or overlapping pairs, other text as words, common Chinese words left out),
// ranks the notes outside the trash by how many keywords they contain, tops the list up from the
// full-text index when a keyword is plain ASCII, and turns at most five notes into the context
// text of the chat's system prompt. Pure functions apart from retrieve_notes, which runs two
// statements on a connection the caller has locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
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

 private:
  std::string_view rest_;
};

// REQUIRES: the connection's lock is held. Fails only when the LIKE statement cannot be prepared
// or bound.
Result<RetrievedNotes> retrieve_notes(sqlite::Connection& conn, std::string_view question);

// The note ids as a compact JSON array ("[12,7]"), none for no ids.
std::optional<std::string> references_text(const std::vector<std::int64_t>& note_ids);

}  // namespace lorewell::services::ai
