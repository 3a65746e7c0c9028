// Bounded fuzzing inside the ordinary test run: a seeded generator, mutations of seed inputs, and
// a loop that stops after a time budget or at the first failure. The seed is fixed per test (so a
// run repeats), LOREWELL_FUZZ_SEED chooses another, and a failure names the seed and the round;
// LOREWELL_FUZZ_ROUND replays that one round alone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorewell::testing {

class Fuzz {
 public:
  explicit Fuzz(std::uint64_t rng_seed) : rng_(rng_seed) {}

  std::mt19937_64& rng() { return rng_; }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int one_in) { return below(static_cast<std::size_t>(one_in)) == 0; }
  template <class T>
  const T& pick(std::span<const T> items) {
    return items[below(items.size())];
  }
  const std::string& pick(const std::vector<std::string>& items) { return items[below(items.size())]; }

  std::string random_bytes(std::size_t max_len) {
    std::string out(below(max_len + 1), '\0');
    for (char& c : out) c = static_cast<char>(below(256));
    return out;
  }

  // A few edits of `input`: bytes flipped, inserted, deleted or repeated, tokens from `dictionary`
  // dropped in, pieces of another seed spliced on.
  std::string mutate(std::string input, const std::vector<std::string>& seeds,
                     const std::vector<std::string>& dictionary = {}) {
    int edits = 1 + static_cast<int>(below(6));
    for (int e = 0; e < edits; ++e) {
      std::size_t at = below(input.size() + 1);
      switch (below(7)) {
        case 0:
          if (!input.empty()) input[below(input.size())] ^= static_cast<char>(1u << below(8));
          break;
        case 1:
          input.insert(at, 1, static_cast<char>(below(256)));
          break;
        case 2:
          input.erase(at, below(8));
          break;
        case 3:
          if (at < input.size()) input.insert(at, input.substr(at, 1 + below(16)));
          break;
        case 4:
          if (!dictionary.empty()) input.insert(at, pick(dictionary));
          break;
        case 5: {
          const std::string& other = pick(seeds);
          std::size_t from = below(other.size() + 1);
          input = input.substr(0, at) + other.substr(from, below(other.size() - from + 1));
          break;
        }
        default:
          if (!input.empty()) input[below(input.size())] = "<>&;%\"'/\\[]{}:,-=0\n"[below(20)];
      }
    }
    return input;
  }

 private:
  std::mt19937_64 rng_;
};

// Runs `round` over and over for about `budget`, each round with a generator of its own derived
// from the seed, and stops at the first failure with the seed and round in the message.
inline void fuzz_for(std::chrono::milliseconds budget, std::uint64_t default_seed,
                     const std::function<void(Fuzz&)>& round, std::size_t max_rounds = 1'000'000) {
  std::uint64_t seed = default_seed;
  if (const char* chosen = std::getenv("LOREWELL_FUZZ_SEED")) seed = std::strtoull(chosen, nullptr, 0);
  const auto end = std::chrono::steady_clock::now() + budget;
  std::size_t n = 0;
  if (const char* only = std::getenv("LOREWELL_FUZZ_ROUND")) {
    n = std::strtoull(only, nullptr, 0);
    max_rounds = n + 1;
  }
  const std::size_t first = n;
  for (; n < max_rounds && (n == first || std::chrono::steady_clock::now() < end); ++n) {
    Fuzz f(seed ^ (0x9E3779B97F4A7C15ull * (n + 1)));
    round(f);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "fuzz seed " << seed << ", round " << n << " (LOREWELL_FUZZ_SEED=" << seed << ")";
      return;
    }
  }
  EXPECT_GT(n, first) << "no round ran";
}

}  // namespace lorewell::testing
