// The note text that image files are checked against. Runs on a connection the caller has locked.
#pragma once

#include <functional>
#include <string_view>

#include "error.hpp"
#include "util/sqlite.hpp"

namespace lorewell::database {

// Hands the content of every note, those in the trash included (restoring a note brings its
// pictures back), to `visit`, one note at a time, bytes as stored, so that no content can make
// the read fail and the library's text is never held whole. Stops when `visit` answers false.
Result<void> visit_note_texts(sqlite::Connection& conn, const std::function<bool(std::string_view)>& visit);

}  // namespace lorewell::database
