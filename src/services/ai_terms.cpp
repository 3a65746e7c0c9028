#include "services/ai_terms.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lorewell::services::ai {

namespace {

using Term = TermMatcher::Term;

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }
unsigned char fold_bit(unsigned char c) { return c >= 'a' && c <= 'z' ? 0x20 : 0; }
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes of one character as LIKE reads it: a lead byte takes the continuation bytes after it.
std::size_t char_length(const unsigned char* p, std::size_t n) {
  std::size_t len = 1;
  if (p[0] >= 0xC0)
    while (len < n && is_continuation(p[len])) ++len;
  return len;
}

bool equal_at(const unsigned char* p, const std::string& folded) {
  for (std::size_t i = 0; i < folded.size(); ++i)
    if (lower(p[i]) != static_cast<unsigned char>(folded[i])) return false;
  return true;
}

// LIKE's own walk, for the rare term with "_": at every character of the text.
bool contains_wildcard(const unsigned char* text, std::size_t n, const std::string& term) {
  auto match_here = [&](std::size_t at) {
    std::size_t t = 0;
    while (t < term.size()) {
      if (at >= n) return false;
      if (term[t] == '_') {
        at += char_length(text + at, n - at);
        ++t;
        continue;
      }
      if (lower(text[at]) != static_cast<unsigned char>(term[t])) return false;
      ++at;
      ++t;
    }
    return true;
  };
  for (std::size_t at = 0; at < n; at += char_length(text + at, n - at))
    if (match_here(at)) return true;
  return term.empty();
}

// Every start whose two tested bytes match, a block of starts per step, then the check of the
// whole term. A term never begins with a continuation byte, so a byte match is also a match of
// characters.
#if defined(__x86_64__)
// The same loop twice, 16 starts per step with the baseline instructions and 32 where the
// processor has AVX2. `at` is left at the first start not yet tested.
bool scan_sse2(const unsigned char* text, std::size_t last_start, const Term& term, std::size_t& at) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(term.first));
  const __m128i first_fold = _mm_set1_epi8(static_cast<char>(term.first_fold));
  const __m128i last = _mm_set1_epi8(static_cast<char>(term.last));
  const __m128i last_fold = _mm_set1_epi8(static_cast<char>(term.last_fold));
  for (; at + 15 <= last_start; at += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + term.first_at));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + term.last_at));
    __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_fold), first),
                                 _mm_cmpeq_epi8(_mm_or_si128(b, last_fold), last));
    for (auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1)
      if (equal_at(text + at + static_cast<std::size_t>(__builtin_ctz(mask)), term.folded)) return true;
  }
  return false;
}

__attribute__((target("avx2"))) bool scan_avx2(const unsigned char* text, std::size_t last_start, const Term& term,
                                               std::size_t& at) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(term.first));
  const __m256i first_fold = _mm256_set1_epi8(static_cast<char>(term.first_fold));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(term.last));
  const __m256i last_fold = _mm256_set1_epi8(static_cast<char>(term.last_fold));
  for (; at + 31 <= last_start; at += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + term.first_at));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + term.last_at));
    __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_fold), first),
                                    _mm256_cmpeq_epi8(_mm256_or_si256(b, last_fold), last));
    for (auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(both)); mask != 0; mask &= mask - 1)
      if (equal_at(text + at + static_cast<std::size_t>(__builtin_ctz(mask)), term.folded)) return true;
  }
  return false;
}
#endif

bool contains_plain(const unsigned char* text, std::size_t n, const Term& term) {
  const std::size_t m = term.folded.size();
  if (m > n) return false;
  const std::size_t last_start = n - m;
  std::size_t at = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 ? scan_avx2(text, last_start, term, at) : scan_sse2(text, last_start, term, at))
    return true;
#endif
  for (; at <= last_start; ++at)
    if (equal_at(text + at, term.folded)) return true;
  return false;
}

Term make_term(std::string_view text) {
  Term t;
  for (char c : text) t.folded.push_back(static_cast<char>(lower(static_cast<unsigned char>(c))));
  t.wildcard = t.folded.find('_') != std::string::npos;
  if (t.folded.empty() || t.wildcard) return t;
  const std::size_t m = t.folded.size();
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t.folded[i]); };
  // The last byte, and the first byte or, for a leading multi-byte character, its last byte:
  // lead bytes of one script are nearly all alike, continuation bytes differ.
  t.last_at = m - 1;
  t.first_at = 0;
  if (byte(0) >= 0xC0) {
    std::size_t end = 1;
    while (end < m && is_continuation(byte(end))) ++end;
    if (end - 1 < t.last_at) t.first_at = end - 1;
  }
  t.first = byte(t.first_at);
  t.last = byte(t.last_at);
  t.first_fold = fold_bit(t.first);
  t.last_fold = fold_bit(t.last);
  return t;
}

}  // namespace

TermMatcher::TermMatcher(const std::vector<std::string>& terms) {
  terms_.reserve(terms.size());
  for (const auto& term : terms) terms_.push_back(make_term(term));
}

bool TermMatcher::contains(std::string_view text, std::size_t index) const {
  const Term& term = terms_[index];
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (term.wildcard) return contains_wildcard(bytes, text.size(), term.folded);
  if (term.folded.empty()) return true;
  return contains_plain(bytes, text.size(), term);
}

int TermMatcher::hits(std::string_view title, std::string_view content) const {
  int count = 0;
  for (std::size_t i = 0; i < terms_.size(); ++i)
    if (contains(title, i) || contains(content, i)) ++count;
  return count;
}

}  // namespace lorewell::services::ai
