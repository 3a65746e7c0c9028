// Command of full-text search.
#include "database/search.hpp"
#include "commands/dispatch.hpp"
#include "state.hpp"

namespace lorewell::commands {

namespace {

// The query text is passed on untouched, blank or not; only the limit gets a default here, the one
// the search module defines.
Reply search_notes(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(query, inv.arg<std::string>("query"));
  LW_ARG(limit, inv.opt<std::uint64_t>("limit"));
  return respond(database::search_notes(st.db, query, limit.value_or(database::kDefaultSearchLimit)));
}

constexpr CommandEntry kCommands[] = {
    {"search_notes", search_notes},
};

}  // namespace

// The span views a static table and stays valid.
std::span<const CommandEntry> search_commands() { return kCommands; }

}  // namespace lorewell::commands
