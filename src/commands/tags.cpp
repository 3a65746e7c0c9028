// Commands of tags: create, list, rename and delete tags, attach them to notes, list a tag's notes.
#include "database/tags.hpp"
#include "commands/dispatch.hpp"
#include "database/with_connection.hpp"
#include "util/unicode.hpp"

namespace lorewell::commands {

namespace {

using database::with_connection;

// The trimmed name, or the refusal of a blank one.
Result<std::string> tag_name(std::string_view name) {
  // Surrounding blanks are dropped before the test, so a name made of whitespace counts as empty
  // and is refused, while "  work  " goes on as "work". The result is a string of its own and does
  // not depend on the caller's argument.
  auto trimmed = unicode::trim(name);
  if (trimmed.empty()) return std::unexpected(AppError::invalid_input("标签名称不能为空"));
  return std::string(trimmed);
}

Reply create_tag(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(name, inv.arg<std::string>("name"));
  LW_ARG(color, inv.opt<std::string>("color"));
  // Checked before with_connection is called, so a blank name is answered without using the
  // database.
  auto trimmed = tag_name(name);
  if (!trimmed) return respond(trimmed);
  return respond(with_connection(st.db, [&](sqlite::Connection& conn) {
    // A missing colour is passed on as nullopt. The view borrows from the local color, which
    // outlives this call but not the function.
    return database::insert_tag(conn, *trimmed, color ? std::optional<std::string_view>(*color) : std::nullopt);
  }));
}

Reply list_tags(Invocation& inv) {
  LW_STATE(st, inv);
  // The database function needs nothing but the connection, so it is passed as the callable
  // itself, without a lambda.
  return respond(with_connection(st.db, database::list_tags));
}

Reply rename_tag(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(name, inv.arg<std::string>("name"));
  // The same rule as in create_tag: a rename can neither blank a name nor bring in surrounding
  // blanks.
  auto trimmed = tag_name(name);
  if (!trimmed) return respond(trimmed);
  return respond(
      with_connection(st.db, [&](sqlite::Connection& conn) { return database::rename_tag(conn, id, *trimmed); }));
}

Reply delete_tag(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  return respond(with_connection(st.db, [&](sqlite::Connection& conn) { return database::delete_tag(conn, id); }));
}

Reply add_tag_to_note(Invocation& inv) {
  LW_STATE(st, inv);
  // Both ids are std::int64_t, so the compiler would not notice them swapped. The order is note
  // first, then tag, here and in remove_tag_from_note.
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  LW_ARG(tag_id, inv.arg<std::int64_t>("tagId"));
  return respond(with_connection(
      st.db, [&](sqlite::Connection& conn) { return database::add_tag_to_note(conn, note_id, tag_id); }));
}

Reply remove_tag_from_note(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  LW_ARG(tag_id, inv.arg<std::int64_t>("tagId"));
  return respond(with_connection(
      st.db, [&](sqlite::Connection& conn) { return database::remove_tag_from_note(conn, note_id, tag_id); }));
}

Reply get_note_tags(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  return respond(with_connection(st.db, [&](sqlite::Connection& conn) { return database::note_tags(conn, note_id); }));
}

Reply list_notes_by_tag(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(tag_id, inv.arg<std::int64_t>("tagId"));
  LW_ARG(page, inv.opt<std::uint64_t>("page"));
  LW_ARG(page_size, inv.opt<std::uint64_t>("pageSize"));
  // Page and page size may each be missing. make_paging takes both optionals and settles them into
  // one Paging before the query runs.
  Paging paging = make_paging(page, page_size);
  return respond(with_connection(
      st.db, [&](sqlite::Connection& conn) { return database::list_notes_by_tag(conn, tag_id, paging); }));
}

// Pairs the name a caller sends with the function that answers it. The functions are local to this
// file, so a new command is reachable through tag_commands only once it has a row here.
constexpr CommandEntry kCommands[] = {
    {"create_tag", create_tag},           {"list_tags", list_tags},
    {"rename_tag", rename_tag},           {"delete_tag", delete_tag},
    {"add_tag_to_note", add_tag_to_note}, {"remove_tag_from_note", remove_tag_from_note},
    {"get_note_tags", get_note_tags},     {"list_notes_by_tag", list_notes_by_tag},
};

}  // namespace

// The span refers to a constexpr array at namespace scope, so it stays valid for the whole run.
std::span<const CommandEntry> tag_commands() { return kCommands; }

}  // namespace lorewell::commands
