// Commands of note links and the graph: replace a note's outgoing links, list its backlinks,
// find link targets by title, and read the graph of live notes.
#include "database/links.hpp"
#include "commands/dispatch.hpp"
#include "database/rows.hpp"
#include "database/with_connection.hpp"

namespace lorewell::commands {

namespace {

using database::with_connection;

// The array is required: to leave the note without outgoing links the page sends an empty one, as
// leaving the key out is rejected.
Reply sync_note_links(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(source_id, inv.arg<std::int64_t>("sourceId"));
  LW_ARG(target_ids, inv.arg<std::vector<std::int64_t>>("targetIds"));
  return respond(with_connection(
      st.db, [&](sqlite::Connection& conn) { return database::sync_note_links(conn, source_id, target_ids); }));
}

// The lambda only binds the note id; with_connection supplies the connection, and its result,
// error or rows, goes straight to the reply.
Reply get_backlinks(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  return respond(with_connection(st.db, [&](sqlite::Connection& conn) { return database::backlinks(conn, note_id); }));
}

Reply search_link_targets(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(keyword, inv.arg<std::string>("keyword"));
  LW_ARG(limit, inv.opt<std::uint64_t>("limit"));
  return respond(with_connection(st.db, [&](sqlite::Connection& conn) {
    // Ten targets when the page gives no limit.
    return database::search_link_targets(conn, keyword, limit.value_or(10));
  }));
}

Reply find_note_id_by_title_loose(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(title, inv.arg<std::string>("title"));
  // Normalised before the connection is taken. The lookup expects this form, so a raw title must
  // not be passed to it.
  std::string normalized = database::normalize_title(title);
  // A title with nothing left after normalising names no note, so it is answered with null and no
  // query is run.
  if (normalized.empty()) return respond_json(Json(nullptr));
  auto found = with_connection(
      st.db, [&](sqlite::Connection& conn) { return database::find_note_id_by_normalized_title(conn, normalized); });
  if (!found) return Reply::reject(found.error().text());
  // No match is a normal answer here, null, unlike get_note, which rejects an unknown id.
  return respond_json(*found ? Json(**found) : Json(nullptr));
}

Reply get_graph_data(Invocation& inv) {
  LW_STATE(st, inv);
  // The writer runs only if the read succeeded, and its text becomes the reply body as it is, so
  // it must be complete JSON by itself. This spares a value tree for a large graph.
  return respond_text(with_connection(st.db, database::graph_data), database::graph_data_json);
}

// All of these run in place, the graph included.
constexpr CommandEntry kCommands[] = {
    {"sync_note_links", sync_note_links},         {"get_backlinks", get_backlinks},
    {"search_link_targets", search_link_targets}, {"find_note_id_by_title_loose", find_note_id_by_title_loose},
    {"get_graph_data", get_graph_data},
};

}  // namespace

// A view of the static table, valid after the return.
std::span<const CommandEntry> link_commands() { return kCommands; }

}  // namespace lorewell::commands
