// Full-text search over live notes under one hold of the lock: the FTS5 index's hits first,
// ranked, with SQLite's snippets; then, up to the limit, the notes that hold every word only as a
// substring (Chinese inside a longer run, a word inside another), newest first, with snippets cut
// here. Those are named by the substring index (database/search_index.hpp) and checked with LIKE;
// without the index every note is scanned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/notes.hpp"
#include "models/library.hpp"

namespace lorewell::database {

inline constexpr std::uint64_t kDefaultSearchLimit = 50;
inline constexpr std::uint64_t kMaxSearchLimit = 200;

// The hits for the query (trimmed here; blank gives none without touching the database), at most
// `limit` of them. Failures of the index stage are dropped (the substring stage then answers
// alone); failures of the substring stage are returned.
Result<std::vector<SearchResult>> search_notes(DbMutex& db, std::string_view query, std::uint64_t limit);

// The snippet of a substring hit: the content without tags, a window of 150 characters starting
// 30 before the first word found, "..." where text was cut, and each occurrence of any word
// wrapped in <mark></mark> (overlapping hits merged). Positions count characters and compare
// under full lowercasing.
std::string substring_snippet(std::string_view content, const std::vector<std::string_view>& words);

}  // namespace lorewell::database
