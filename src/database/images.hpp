// The note text that image files are checked against. Runs on a connection the caller has locked.
#pragma once

#include <string>

#include "error.hpp"
#include "util/sqlite.hpp"

namespace lorewell::database {

// The content of every note, those in the trash included (restoring a note brings its pictures
// back), joined with "\n". Bytes as stored, so no content can make the read fail.
Result<std::string> image_reference_text(sqlite::Connection& conn);

}  // namespace lorewell::database
