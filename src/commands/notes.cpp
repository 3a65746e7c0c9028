// Commands of single notes: create, update, trash, read, list, pin and file in a folder.
#include <fmt/format.h>

#include "commands/dispatch.hpp"
#include "commands/simple_bodies.hpp"
#include "database/notes.hpp"
#include "models/inputs.hpp"
#include "state.hpp"
#include "util/unicode.hpp"

namespace lorewell::json {
// The title and body a save was made from.
template <>
struct Reader<database::NoteBase> {
  // Both fields must be present and be strings, though they may be empty: an object with only a
  // title is refused, while two empty strings are accepted.
  static Result<database::NoteBase> read(const Json& v) {
    // is_object is tested first, so that key lookups are made only on an object. A null pointer
    // then stands for both "no object" and "no such key", and one test below covers them.
    const Json* title = v.is_object() && v.contains("title") ? &v.at("title") : nullptr;
    const Json* content = v.is_object() && v.contains("content") ? &v.at("content") : nullptr;
    if (!title || !content || !title->is_string() || !content->is_string())
      return std::unexpected(invalid_type(v, "an object with title and content"));
    return database::NoteBase{title->get<std::string>(), content->get<std::string>()};
  }
};
}  // namespace lorewell::json

namespace lorewell::commands {

namespace {

// Trims only to judge the title. The input is not changed, so "  A " passes and goes on with its
// blanks, unlike a folder's name, which is stored trimmed.
Result<void> check_title(const NoteInput& input) {
  if (unicode::trim(input.title).empty()) return std::unexpected(AppError::invalid_input("笔记标题不能为空"));
  return {};
}

Reply create_note(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(input, inv.arg<NoteInput>("input"));
  if (auto ok = check_title(input); !ok) return respond(ok);
  return respond(database::insert_note(st.db, input));
}

// `base` may be absent or null and is then none. If it is given but malformed, the Reader above
// fails and the whole save is rejected, rather than going on as if there were no base.
Reply update_note(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(input, inv.arg<NoteInput>("input"));
  LW_ARG(base, inv.opt<database::NoteBase>("base"));
  // The title is checked before the database is called, so a refused save changes nothing.
  if (auto ok = check_title(input); !ok) return respond(ok);
  return respond(database::update_note(st.db, id, input, base));
}

Reply get_note(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  auto note = database::fetch_note(st.db, id);
  if (!note) return Reply::reject(note.error().text());
  // A successful read can still hold no note; that becomes a not-found rejection, so the page
  // never gets null for a note.
  if (!*note) return Reply::reject(AppError::not_found(fmt::format("笔记 {} 不存在", id)).text());
  return respond_json(Json(**note));
}

Reply list_notes(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(query, inv.arg<NoteQuery>("query"));
  return respond(database::list_notes(st.db, query));
}

// A folderId that is absent or null arrives as none, which lets the page take a note out of its
// folder without a separate command.
Reply move_note_to_folder(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  LW_ARG(folder_id, inv.opt<std::int64_t>("folderId"));
  return respond(database::move_note_to_folder(st.db, note_id, folder_id));
}

// The page's delete_note is bound to mark_note_deleted. It and toggle_pin need only an id, so the
// shared body serves both.
constexpr CommandEntry kCommands[] = {
    {"create_note", create_note},
    {"update_note", update_note},
    {"delete_note", id_body<database::mark_note_deleted>},
    {"get_note", get_note},
    {"list_notes", list_notes},
    {"toggle_pin", id_body<database::toggle_pin>},
    {"move_note_to_folder", move_note_to_folder},
};

}  // namespace

// A view of the static table; the caller must not expect to own or change it.
std::span<const CommandEntry> note_commands() { return kCommands; }

}  // namespace lorewell::commands
