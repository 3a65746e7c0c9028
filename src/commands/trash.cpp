// Commands of the trash.
#include "services/trash.hpp"
#include "commands/dispatch.hpp"
#include "commands/simple_bodies.hpp"
#include "database/notes.hpp"
#include "state.hpp"

namespace lorewell::commands {

namespace {

Reply permanent_delete_note(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  // Takes the data directory along with the database, as empty_trash does, whereas
  // soft_delete_note in the table below is built from a database function and an id alone.
  return respond(services::trash::permanent_delete_note(st.db, st.data_dir, id));
}

Reply list_trash(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(page, inv.opt<std::uint64_t>("page"));
  LW_ARG(page_size, inv.opt<std::uint64_t>("pageSize"));
  // Both optionals are passed on as received, so the defaults are settled in database::list_trash
  // and not by a make_paging call here.
  return respond(database::list_trash(st.db, page, page_size));
}

Reply empty_trash(Invocation& inv) {
  LW_STATE(st, inv);
  return respond(services::trash::empty_trash(st.db, st.data_dir));
}

// Three of the commands are plain wrappers of database functions. Those that need the data
// directory or paging have bodies of their own above.
constexpr CommandEntry kCommands[] = {
    {"soft_delete_note", id_body<database::mark_note_deleted>},
    {"restore_note", id_body<database::restore_note>},
    {"permanent_delete_note", permanent_delete_note},
    {"list_trash", list_trash},
    {"empty_trash", empty_trash},
    {"trash_all_notes", state_body<database::trash_all_notes>},
};

}  // namespace

std::span<const CommandEntry> trash_commands() { return kCommands; }

}  // namespace lorewell::commands
