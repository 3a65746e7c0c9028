// Commands of note templates.
#include "database/templates.hpp"
#include "commands/dispatch.hpp"
#include "commands/simple_bodies.hpp"
#include "models/inputs.hpp"
#include "state.hpp"
#include "util/unicode.hpp"

namespace lorewell::commands {

namespace {

Result<void> check_name(const NoteTemplateInput& input) {
  // The trim serves the test alone. The input itself is passed on unchanged, so " Daily " is
  // accepted and keeps its spaces, unlike a tag name, which is stored trimmed.
  if (unicode::trim(input.name).empty()) return std::unexpected(AppError::invalid_input("模板名称不能为空"));
  return {};
}

Reply create_template(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(input, inv.arg<NoteTemplateInput>("input"));
  if (auto ok = check_name(input); !ok) return respond(ok);
  // Hands over st.db itself instead of opening a with_connection block, so the use of the
  // connection is left to the database function.
  return respond(database::insert_template(st.db, input));
}

Reply update_template(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(input, inv.arg<NoteTemplateInput>("input"));
  if (auto ok = check_name(input); !ok) return respond(ok);
  return respond(database::update_template(st.db, id, input));
}

// Commands that need just the state or an id are stamped out from a database function by
// state_body and id_body. The two that check a name first are written out above.
constexpr CommandEntry kCommands[] = {
    {"list_templates", state_body<database::list_templates>},
    {"get_template", id_body<database::get_template_row>},
    {"create_template", create_template},
    {"update_template", update_template},
    {"delete_template", id_body<database::delete_template>},
};

}  // namespace

std::span<const CommandEntry> template_commands() { return kCommands; }

}  // namespace lorewell::commands
