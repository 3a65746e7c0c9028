// Statements of note_templates. Each function takes the connection's lock itself; callers must
// not hold it. Fields are stored exactly as given; callers check the name.
#pragma once

#include <cstdint>
#include <vector>

#include "database/notes.hpp"
#include "models/inputs.hpp"
#include "models/library.hpp"

namespace lorewell::database {

// Every template, by id.
Result<std::vector<NoteTemplate>> list_templates(DbMutex& db);
// One template; an unknown id is the database's "Query returned no rows" error.
Result<NoteTemplate> get_template_row(DbMutex& db, std::int64_t id);
// Inserts the template and returns the stored row.
Result<NoteTemplate> insert_template(DbMutex& db, const NoteTemplateInput& input);
// Replaces the three fields and returns the stored row; NotFound "模板 {} 不存在".
Result<NoteTemplate> update_template(DbMutex& db, std::int64_t id, const NoteTemplateInput& input);
// NotFound "模板 {} 不存在" when no template has the id.
Result<void> delete_template(DbMutex& db, std::int64_t id);

}  // namespace lorewell::database
