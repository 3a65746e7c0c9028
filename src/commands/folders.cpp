// Commands of the folder tree.
#include "database/folders.hpp"
#include "commands/dispatch.hpp"
#include "commands/simple_bodies.hpp"
#include "state.hpp"
#include "util/unicode.hpp"

namespace lorewell::commands {

namespace {

// The name trimmed, or the refusal of a blank one.
Result<std::string_view> folder_name(const std::string& name) {
  // The result is a view into `name`, not a copy, so the caller's string has to outlive it; both
  // callers hold it as a local until the database call returns.
  std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return std::unexpected(AppError::invalid_input("文件夹名称不能为空"));
  return trimmed;
}

// The trimmed name is what gets stored: "  Work " becomes "Work". A parentId that is absent or
// null reaches the insert as an empty optional.
Reply create_folder(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(name, inv.arg<std::string>("name"));
  LW_ARG(parent_id, inv.opt<std::int64_t>("parentId"));
  auto trimmed = folder_name(name);
  if (!trimmed) return Reply::reject(trimmed.error().text());
  return respond(database::insert_folder(st.db, *trimmed, parent_id));
}

Reply rename_folder(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(name, inv.arg<std::string>("name"));
  // The same check as on creation, made before the database is touched, so a folder cannot be
  // renamed to blanks.
  auto trimmed = folder_name(name);
  if (!trimmed) return Reply::reject(trimmed.error().text());
  return respond(database::rename_folder(st.db, id, *trimmed));
}

// An absent newParentId and an explicit null both come out of `opt` as none, so the page may send
// either for a folder without a parent.
Reply move_folder(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(new_parent_id, inv.opt<std::int64_t>("newParentId"));
  return respond(database::move_folder(st.db, id, new_parent_id));
}

Reply reorder_folders(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(ids, inv.arg<std::vector<std::int64_t>>("orderedIds"));
  return respond(database::reorder_folders(st.db, ids));
}

// Commands that need only the state, or the state and an id, use the shared bodies. No entry sets
// `runs`, so each takes the default InPlace.
constexpr CommandEntry kCommands[] = {
    {"create_folder", create_folder},
    {"rename_folder", rename_folder},
    {"delete_folder", id_body<database::delete_folder>},
    {"list_folders", state_body<database::list_folder_tree>},
    {"move_folder", move_folder},
    {"reorder_folders", reorder_folders},
};

}  // namespace

// The span points at a constant array with static storage, so it stays valid after the return.
std::span<const CommandEntry> folder_commands() { return kCommands; }

}  // namespace lorewell::commands
