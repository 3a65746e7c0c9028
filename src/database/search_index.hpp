// A derived index that finds substrings: every character of a note's title and content starts a
// short piece of the text (two characters where it is Chinese or Japanese, three elsewhere; fewer
// at the end of a run of non-blank characters), and the pieces go into an FTS5 table. A word typed
// is found by the phrase of its own pieces, wherever it stands inside a longer run. The index only
// narrows the notes to look at; the caller still checks each with LIKE, so its answer is exact.
//
// The table's rows are not keyed by note id but by an order key (note_stamps maps it to the note):
// a note whose time starts "YYYY-MM-DD" has the key of that day in its high bits and of its id in
// the low ones, so that reading the rows from the highest key meets the notes newest first, day by
// day (in no order within one); a note of another time, or whose key another note holds, has a
// negative key and no place in that order. Days rather than seconds keep the keys close together,
// and so the index small.
//
// It lives in its own file beside the database ("app.db-search"), attached to the main connection
// as "search" and kept in step by temporary triggers of that connection; so it is never part of
// the library's schema, of its migrations or of a snapshot. At open the triggers are set and a
// background thread with its own connection checks the index against the notes and builds what is
// missing, in short transactions; until it marks the index complete nobody trusts it and searches
// read the notes themselves. The thread ends when the main connection closes.
// REQUIRES: the caller owns the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/poison_mutex.hpp"
#include "util/sqlite.hpp"

namespace lorewell::database {

inline constexpr std::string_view kSearchIndexSuffix = "-search";

// The low bits of an order key that tell the notes of one day apart.
inline constexpr int kSearchOrderTieBits = 16;

// The day of a note's time in the index's order, growing as the time's text does; none for a text
// that does not start "YYYY-MM-DD" with each field in its range.
std::optional<std::int64_t> search_order_day(std::string_view updated_at);

// The pieces of a text, as the index stores them: blank-separated tokens of the FTS5 "ascii"
// tokenizer, ASCII letters folded to lower case as LIKE does.
std::string search_pieces(std::string_view text);

// The MATCH text that every note holding each word as a substring (LIKE "%word%", "%" and "_"
// as wildcards, ASCII case ignored) satisfies; empty when no word gives a condition (a word of
// wildcards only), and the index cannot narrow the search.
std::string search_pieces_match(const std::vector<std::string_view>& words);

// Attaches "<database file>-search" to the connection, registers the pieces function, creates the
// triggers and starts the background check and build, which lives as long as the connection.
// False (logged) when the index cannot be used: searches then read every note.
bool attach_search_index(sqlite::Connection& conn, const std::filesystem::path& database_file);

// Whether the index is complete, built for this very file in the current format, and so names
// every note; attaches the index file to a further connection that has it not yet.
bool search_index_ready(sqlite::Connection& conn);

// Waits (polling, the lock taken for each look only) until the connection's index is ready; false
// when it is not within the timeout. For tests and benchmarks.
bool wait_for_search_index(PoisonMutex<sqlite::Connection>& db, std::chrono::milliseconds timeout);

// For tests: how many notes one transaction of the build indexes, and a call after each of them
// commits (the build waits while it runs), with the notes indexed so far.
struct SearchBuildHooks {
  std::size_t batch = 128;
  std::function<void(std::int64_t built)> after_batch;
};
void set_search_build_hooks(SearchBuildHooks hooks);

}  // namespace lorewell::database
