// Bodies shared by commands that only hand the connection (and one "id") to a database function
// and answer what it returns.
#pragma once

#include <cstdint>

#include "commands/invoke.hpp"
#include "state.hpp"

namespace lorewell::commands {

// state, then id: int64 -> Fn(db, id)
template <auto Fn>
Reply id_body(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  return respond(Fn(st.db, id));
}

// state -> Fn(db)
template <auto Fn>
Reply state_body(Invocation& inv) {
  LW_STATE(st, inv);
  return respond(Fn(st.db));
}

}  // namespace lorewell::commands
