// Statements of the note_links table: a note's outgoing links, its backlinks, link targets by
// title and the graph of live notes. Every function runs on a connection the caller has locked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "models/library.hpp"

namespace lorewell::database {

// Every live note with its counts, and every link between two live notes.
struct GraphData {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// The graph's JSON text, written straight from the records: {"nodes":[...],"edges":[...]}.
std::string graph_data_json(const GraphData& graph);

// Replaces the note's outgoing links with the targets (itself and repeats skipped) in one
// transaction: an unknown target fails with the foreign-key error and the old links stay.
Result<void> sync_note_links(sqlite::Connection& conn, std::int64_t source_id, std::span<const std::int64_t> targets);
// The live notes that link to the note, most recently updated first.
Result<std::vector<NoteLink>> backlinks(sqlite::Connection& conn, std::int64_t note_id);
// Live notes whose title is LIKE "%keyword%" (the keyword's wildcards act), newest first.
Result<std::vector<std::pair<std::int64_t, std::string>>> search_link_targets(sqlite::Connection& conn,
                                                                              std::string_view keyword,
                                                                              std::uint64_t limit);
// The most recently updated live note whose normalised title equals `normalized` (non-empty).
Result<std::optional<std::int64_t>> find_note_id_by_normalized_title(sqlite::Connection& conn,
                                                                     std::string_view normalized);
Result<GraphData> graph_data(sqlite::Connection& conn);

// The distinct wiki-link titles of a body in order of first appearance, read as the editor's save
// reads them: markup dropped and the common entities decoded, white space runs as one space,
// escaped ASCII punctuation as itself; a title holds no bracket (so a lone "[[" in prose takes no
// later link with it) and is trimmed.
std::vector<std::string> wiki_link_titles(std::string_view body);
// Replaces the note's outgoing links with the live notes its titles name (each matched as
// find_note_id_by_normalized_title matches); titles that name no note are left out.
Result<void> record_note_links(sqlite::Connection& conn, std::int64_t note_id, std::span<const std::string> titles);

}  // namespace lorewell::database
