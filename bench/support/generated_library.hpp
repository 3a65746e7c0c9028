// A deterministic generator of libraries for the benchmarks: N notes of about 2 KB of mixed
// Chinese and English Markdown, a few hundred folders in a tree, tags on notes, and optionally
// note links and tasks, written straight into a real "app.db" (schema and migrations of the app,
// one transaction, prepared statements). The same spec always gives the same rows.
//
// Generated libraries are cached under the bench data root (build/bench-data beside the bench
// build, or $LOREWELL_BENCH_DATA) and reused by later runs; benchmarks that write work on a
// scratch copy. Not thread-safe: call from the benchmark's main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lorewell::bench {

struct LibrarySpec {
  std::uint64_t notes = 10'000;
  std::uint64_t folders = 300;
  std::uint64_t tags = 200;
  // Rows of note_links (distinct source/target pairs, no self links).
  std::uint64_t links = 0;
  // Rows of tasks; about a third carry one or two task links.
  std::uint64_t tasks = 0;
  // Bytes of Markdown per note, roughly (the text ends at the first sentence past it).
  std::uint64_t note_bytes = 2'000;
  std::uint64_t seed = 20240501;

  // A name that differs whenever the rows would.
  std::string cache_key() const;
};

// The usual sizes.
LibrarySpec library_10k();
LibrarySpec library_100k();
// The 100k library with about 200,000 links and 10,000 tasks.
LibrarySpec library_100k_linked();

// Words that the generator plants, for search benchmarks.
// An English word in about 2% of the notes (a token of its own for the full-text index).
inline constexpr std::string_view kPlantedWord = "lighthouse";
// A Chinese fragment in about 2% of the notes, always inside a longer run of Chinese characters,
// so that the index never matches it and only the substring search finds it.
inline constexpr std::string_view kPlantedFragment = "灯塔";
// A word that occurs in no generated note.
inline constexpr std::string_view kMissingWord = "qxzvqxzv";

// Every generated updated_at lies in the two years before this moment (local time text).
inline constexpr std::string_view kNewestTime = "2025-06-01 12:00:00";

// Writes the library into <data_dir>/app.db, which must not exist yet.
Result<void> write_library(const std::filesystem::path& data_dir, const LibrarySpec& spec);

// The data directory of the cached library for the spec, generated on first use (a message on
// stderr says so). Treat it as read-only. Exits the process when generation fails.
std::filesystem::path cached_library(const LibrarySpec& spec);

// Where cached libraries and scratch copies live.
std::filesystem::path bench_data_root();

// A private writable copy of a cached library in a fresh directory, removed on destruction.
class ScratchLibrary {
 public:
  explicit ScratchLibrary(const LibrarySpec& spec);
  ~ScratchLibrary();
  ScratchLibrary(const ScratchLibrary&) = delete;
  ScratchLibrary& operator=(const ScratchLibrary&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace lorewell::bench
