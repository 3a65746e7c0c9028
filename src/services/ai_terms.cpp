#include "services/ai_terms.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lorewell::services::ai {

namespace {

using Term = TermMatcher::Term;
using Buckets = TermMatcher::Buckets;
constexpr std::size_t kPrefix = TermMatcher::kPrefix;
constexpr auto kOffsets = TermMatcher::kOffsets;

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

// LIKE's own walk of a term with "_" from one character of the text.
bool wildcard_at(const unsigned char* text, std::size_t n, std::size_t at, const std::string& term) {
  for (std::size_t t = 0; t < term.size(); ++t) {
    if (at >= n) return false;
    if (term[t] == '_') {
      at += char_length(text + at, n - at);
      continue;
    }
    if (lower(text[at]) != static_cast<unsigned char>(term[t])) return false;
    ++at;
  }
  return true;
}

// Whether the term starts at `at`, which for a term with "_" is the start of a character.
bool match_at(const unsigned char* text, std::size_t n, std::size_t at, const Term& term) {
  if (term.wildcard) return wildcard_at(text, n, at, term.folded);
  return term.folded.size() <= n - at && equal_at(text + at, term.folded);
}

// For the rare term with "_": at every character of the text.
bool contains_wildcard(const unsigned char* text, std::size_t n, const Term& term) {
  for (std::size_t at = 0; at < n; at += char_length(text + at, n - at))
    if (wildcard_at(text, n, at, term.folded)) return true;
  return term.folded.empty();
}

// One term alone: every start whose two tested bytes match, 16 starts per step, then the check of
// the whole term. A term never begins with a continuation byte, so a byte match is also a match
// of characters.
bool contains_plain(const unsigned char* text, std::size_t n, const Term& term) {
  const std::size_t m = term.folded.size();
  if (m > n) return false;
  const std::size_t last_start = n - m;
  std::size_t at = 0;
#if defined(__x86_64__)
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
      if (equal_at(text + at + static_cast<std::size_t>(std::countr_zero(mask)), term.folded)) return true;
  }
#endif
  for (; at <= last_start; ++at)
    if (equal_at(text + at, term.folded)) return true;
  return false;
}

bool contains_term(std::string_view text, const Term& term) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (term.wildcard) return contains_wildcard(bytes, text.size(), term);
  if (term.folded.empty()) return true;
  return contains_plain(bytes, text.size(), term);
}

Term make_term(std::string_view text) {
  Term t;
  for (char c : text) t.folded.push_back(static_cast<char>(lower(static_cast<unsigned char>(c))));
  t.literal = std::min(t.folded.find('_'), t.folded.size());
  t.wildcard = t.literal < t.folded.size();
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

void allow(Buckets& buckets, std::size_t j, unsigned char byte, unsigned bucket) {
  const auto bit = static_cast<unsigned char>(1u << bucket);
  for (std::size_t lane : {0, 16}) {
    buckets.low[j][lane + (byte & 0x0F)] |= bit;
    buckets.high[j][lane + (byte >> 4)] |= bit;
  }
}

void allow_any(Buckets& buckets, std::size_t j, unsigned bucket) {
  const auto bit = static_cast<unsigned char>(1u << bucket);
  for (std::size_t i = 0; i < 32; ++i) {
    buckets.low[j][i] |= bit;
    buckets.high[j][i] |= bit;
  }
}

#if defined(__x86_64__)
// One text's pass: the terms found so far and the buckets that still have a term to find.
struct Pass {
  const unsigned char* text;
  std::size_t n;
  const std::vector<Term>& terms;
  const Buckets& buckets;
  std::uint64_t found;
  unsigned active = 0;

  void refresh() {
    active = 0;
    for (unsigned b = 0; b < buckets.terms.size(); ++b)
      if (buckets.terms[b] & ~found) active |= 1u << b;
  }

  // Checks the starts `base + i` of a block whose byte i names buckets; false once none is left.
  bool check(const unsigned char* bits, std::uint32_t starts, std::size_t base) {
    for (; starts != 0; starts &= starts - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(starts));
      if (base + i >= n) break;
      bool more = false;
      for (unsigned b = bits[i] & active; b != 0; b &= b - 1) {
        for (std::uint64_t left = buckets.terms[std::countr_zero(b)] & ~found; left != 0; left &= left - 1) {
          const int k = std::countr_zero(left);
          if (match_at(text, n, base + i, terms[static_cast<std::size_t>(k)])) {
            found |= std::uint64_t{1} << k;
            more = true;
          }
        }
      }
      if (more) {
        refresh();
        if (active == 0) return false;
      }
    }
    return true;
  }
};

#define LW_AVX2 __attribute__((target("avx2"), always_inline)) inline

LW_AVX2 __m256i nibbles_match(__m256i bytes, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i lo = _mm256_and_si256(bytes, nibble);
  __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// The buckets that the starts p[0..31] pass for, one byte per start.
LW_AVX2 __m256i block_candidates(const unsigned char* p, const __m256i* low, const __m256i* high) {
  __m256i r = nibbles_match(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kOffsets[0])), low[0], high[0]);
  for (std::size_t j = 1; j < kPrefix; ++j) {
    __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kOffsets[j]));
    r = _mm256_and_si256(r, nibbles_match(bytes, low[j], high[j]));
  }
  return r;
}

// Checks the candidate starts of a block; false once no term is left to find.
__attribute__((target("avx2"), noinline)) bool check_block(Pass& pass, __m256i candidates, std::size_t base) {
  candidates = _mm256_and_si256(candidates, _mm256_set1_epi8(static_cast<char>(pass.active)));
  auto starts =
      ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(candidates, _mm256_setzero_si256())));
  if (starts == 0) return true;
  alignas(32) unsigned char bits[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(bits), candidates);
  return pass.check(bits, starts, base);
}

__attribute__((target("avx2"))) std::uint64_t one_pass_avx2(const unsigned char* text, std::size_t n,
                                                            const std::vector<Term>& terms, const Buckets& buckets,
                                                            std::uint64_t found) {
  Pass pass{text, n, terms, buckets, found};
  pass.refresh();
  if (pass.active == 0) return found;
  __m256i low[kPrefix], high[kPrefix];
  for (std::size_t j = 0; j < kPrefix; ++j) {
    low[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(buckets.low[j].data()));
    high[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(buckets.high[j].data()));
  }
  std::size_t at = 0;
  // Two blocks a step; most steps find no start at all. The buckets still to find are applied
  // only where a start passes, so the tables stay in registers.
  for (; at + 64 + kOffsets[kPrefix - 1] <= n; at += 64) {
    __m256i a = block_candidates(text + at, low, high);
    __m256i b = block_candidates(text + at + 32, low, high);
    if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi8(static_cast<char>(pass.active)))) continue;
    if (!check_block(pass, a, at) || !check_block(pass, b, at + 32)) return pass.found;
  }
  // The last starts from a copy with zeros after the text, which no start reaches.
  alignas(32) unsigned char tail[96];
  for (; at < n; at += 32) {
    std::memset(tail, 0, sizeof tail);
    std::memcpy(tail, text + at, std::min(n - at, sizeof tail));
    if (!check_block(pass, block_candidates(tail, low, high), at)) break;
  }
  return pass.found;
}
#undef LW_AVX2
#endif

bool has_avx2() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

}  // namespace

TermMatcher::TermMatcher(const std::vector<std::string>& terms, Scan scan) : one_pass_(scan == Scan::OnePass) {
  terms_.reserve(terms.size());
  for (const auto& term : terms) terms_.push_back(make_term(term));

  // Terms whose tested bytes are alike share a bucket, the short ones (which let any byte through
  // past their end) with each other.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < std::min(terms_.size(), kOnePassTerms); ++k) {
    const Term& t = terms_[k];
    if (t.literal == 0 || is_continuation(static_cast<unsigned char>(t.folded[0]))) {
      alone_ |= std::uint64_t{1} << k;
      continue;
    }
    order.push_back(k);
  }
  auto prefix = [&](std::size_t k) {
    const Term& t = terms_[k];
    std::string bytes;
    for (std::size_t o : kOffsets) bytes += o < t.literal ? t.folded[o] : '\0';
    return std::pair(t.literal > kOffsets[kPrefix - 1], bytes);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return prefix(a) < prefix(b); });
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const std::size_t k = order[rank];
    const Term& t = terms_[k];
    const auto bucket = static_cast<unsigned>(rank * buckets_.terms.size() / order.size());
    buckets_.terms[bucket] |= std::uint64_t{1} << k;
    for (std::size_t j = 0; j < kPrefix; ++j) {
      if (kOffsets[j] >= t.literal) {
        allow_any(buckets_, j, bucket);
        continue;
      }
      auto byte = static_cast<unsigned char>(t.folded[kOffsets[j]]);
      allow(buckets_, j, byte, bucket);
      if (fold_bit(byte)) allow(buckets_, j, static_cast<unsigned char>(byte & ~0x20), bucket);
    }
  }
}

bool TermMatcher::contains(std::string_view text, std::size_t index) const {
  return contains_term(text, terms_[index]);
}

std::uint64_t TermMatcher::found(std::string_view text, std::uint64_t known) const {
  const std::size_t n = std::min(terms_.size(), kOnePassTerms);
  const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  known &= all;
  std::uint64_t alone = one_pass_ && has_avx2() ? alone_ : all;
  for (std::uint64_t left = alone & ~known; left != 0; left &= left - 1) {
    const int k = std::countr_zero(left);
    if (contains(text, static_cast<std::size_t>(k))) known |= std::uint64_t{1} << k;
  }
#if defined(__x86_64__)
  if (alone != all)
    return one_pass_avx2(reinterpret_cast<const unsigned char*>(text.data()), text.size(), terms_, buckets_, known);
#endif
  return known;
}

int TermMatcher::hits(std::string_view title, std::string_view content) const {
  int count = std::popcount(found(content, found(title)));
  for (std::size_t k = kOnePassTerms; k < terms_.size(); ++k)
    if (contains(title, k) || contains(content, k)) ++count;
  return count;
}

}  // namespace lorewell::services::ai
