// The terms of chat retrieval found as SQLite's LIKE '%term%' finds them, without SQL: ASCII
// letters match in either case, "_" matches any one character, every other byte only itself.
// One matcher serves a whole pass over the notes; a term is looked for with a block-wise test of
// two of its bytes before the byte-by-byte check, so that the long Chinese runs of a note, where
// every lead byte looks alike, are skipped 32 bytes at a time. Immutable after construction and
// so safe to share between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lorewell::services::ai {

class TermMatcher {
 public:
  explicit TermMatcher(const std::vector<std::string>& terms);

  std::size_t size() const { return terms_.size(); }
  // Whether the text holds term `index`.
  bool contains(std::string_view text, std::size_t index) const;
  // How many terms the title or the content holds.
  int hits(std::string_view title, std::string_view content) const;

  struct Term {
    std::string folded;  // ASCII letters in lower case
    bool wildcard = false;
    // The two bytes tested block-wise: offsets into `folded`, the byte, and 0x20 for a letter
    // (so that the text's byte, or-ed with it, matches either case).
    std::size_t first_at = 0, last_at = 0;
    unsigned char first = 0, last = 0, first_fold = 0, last_fold = 0;
  };

 private:
  std::vector<Term> terms_;
};

}  // namespace lorewell::services::ai
