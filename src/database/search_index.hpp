// A derived index that finds substrings: every character of a note's title and content starts a
// short piece of the text (two characters where it is Chinese or Japanese, three elsewhere; fewer
// at the end of a run of non-blank characters), and the pieces go into an FTS5 table. A word typed
// is found by the phrase of its own pieces, wherever it stands inside a longer run. The index only
// narrows the notes to look at; the caller still checks each with LIKE, so its answer is exact.
//
// It lives in its own file beside the database ("app.db-search"), attached to the main connection
// as "search" and kept in step by temporary triggers of that connection; so it is never part of
// the library's schema, of its migrations or of a snapshot. At open it is made when missing and
// rebuilt when it disagrees with the notes (a replaced database, a crash between the two files).
// REQUIRES: the caller owns the connection.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/sqlite.hpp"

namespace lorewell::database {

inline constexpr std::string_view kSearchIndexSuffix = "-search";

// The pieces of a text, as the index stores them: blank-separated tokens of the FTS5 "ascii"
// tokenizer, ASCII letters folded to lower case as LIKE does.
std::string search_pieces(std::string_view text);

// The MATCH text that every note holding each word as a substring (LIKE "%word%", "%" and "_"
// as wildcards, ASCII case ignored) satisfies; empty when no word gives a condition (a word of
// wildcards only), and the index cannot narrow the search.
std::string search_pieces_match(const std::vector<std::string_view>& words);

// Attaches "<database file>-search" to the connection, registers the pieces function, creates the
// triggers and brings the index up to date with the notes. False (logged) when the index cannot
// be used: searches then read every note.
bool attach_search_index(sqlite::Connection& conn, const std::filesystem::path& database_file);

// Whether the connection has the index attached (the main connection keeps it in step).
bool search_index_attached(sqlite::Connection& conn);

// For a further connection: attaches the index file of its database when it is not yet, and
// whether the index was built for this very file in the current format. False when it cannot be
// trusted to name every note.
bool search_index_current(sqlite::Connection& conn);

}  // namespace lorewell::database
