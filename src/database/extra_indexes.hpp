// Indexes that the stored format does not list, made for speed on large libraries: created at
// every open (IF NOT EXISTS) outside the numbered migrations, so that a library made elsewhere, or
// by an earlier build, gets them too. Plain, never unique: they change no answer, only the time
// it takes. REQUIRES: the caller owns the connection.
#pragma once

#include <span>
#include <string_view>

#include "error.hpp"
#include "util/sqlite.hpp"

namespace lorewell::database {

struct ExtraIndex {
  std::string_view name;
  std::string_view create_sql;
};

std::span<const ExtraIndex> extra_indexes();

// Creates every missing extra index. A failure is logged and the others are still tried: without
// an index the library is slower, not wrong.
void ensure_extra_indexes(sqlite::Connection& conn);

}  // namespace lorewell::database
