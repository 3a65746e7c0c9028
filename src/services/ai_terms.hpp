// The terms of chat retrieval found as SQLite's LIKE '%term%' finds them, without SQL: ASCII
// letters match in either case, "_" matches any one character, every other byte only itself.
// All terms are looked for in one pass over a text: every start of a 32-byte block is tested at
// once against bytes 0, 2 and 4 of every term (the terms share eight buckets, whose bytes are
// kept as nibble sets: two table lookups per byte), and only the starts that pass are checked
// term by term. So a question costs about the same whatever its number of terms. Without AVX2
// each term is looked for on its own, with a block-wise test of two of its bytes. Immutable after
// construction and so safe to share between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorewell::services::ai {

class TermMatcher {
 public:
  // Up to this many terms are found in one pass; the others of a longer list each on its own.
  static constexpr std::size_t kOnePassTerms = 64;
  enum class Scan { OnePass, PerTerm };

  explicit TermMatcher(const std::vector<std::string>& terms, Scan scan = Scan::OnePass);

  std::size_t size() const { return terms_.size(); }
  // Whether the text holds term `index`, that term alone looked for.
  bool contains(std::string_view text, std::size_t index) const;
  // The first kOnePassTerms terms that the text holds, bit i for term i; the terms in `known`
  // are not looked for again and stay set.
  std::uint64_t found(std::string_view text, std::uint64_t known = 0) const;
  // How many terms the title or the content holds.
  int hits(std::string_view title, std::string_view content) const;

  struct Term {
    std::string folded;  // ASCII letters in lower case
    bool wildcard = false;
    // The bytes before the first "_": what a start must match before the term is checked there.
    std::size_t literal = 0;
    // The two bytes tested block-wise: offsets into `folded`, the byte, and 0x20 for a letter
    // (so that the text's byte, or-ed with it, matches either case).
    std::size_t first_at = 0, last_at = 0;
    unsigned char first = 0, last = 0, first_fold = 0, last_fold = 0;
  };

  // Bytes 0, 2 and 4 of the terms as nibble sets: for the j-th of these bytes after a start, the
  // buckets whose terms allow its low nibble and its high nibble (each table twice, once per
  // 128-bit lane). A pair of Chinese characters is told by both characters so, an English word by
  // three of its letters.
  static constexpr std::size_t kPrefix = 3;
  static constexpr std::array<std::size_t, kPrefix> kOffsets{0, 2, 4};
  struct Buckets {
    alignas(32) std::array<std::array<unsigned char, 32>, kPrefix> low{}, high{};
    std::array<std::uint64_t, 8> terms{};  // the terms of each bucket
  };

 private:
  std::vector<Term> terms_;
  bool one_pass_ = false;
  Buckets buckets_;
  // Terms of the one pass that no bucket holds (no byte before their first "_"): looked for alone.
  std::uint64_t alone_ = 0;
};

}  // namespace lorewell::services::ai
