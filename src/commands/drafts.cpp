// Commands of the page's unsaved drafts.
#include "services/drafts.hpp"
#include "commands/dispatch.hpp"
#include "state.hpp"

namespace lorewell {
namespace commands {
// A draft as the page wrote it, kept whole.
struct DraftBody {
  Json value;
};
}  // namespace commands

namespace json {
template <>
struct Reader<commands::DraftBody> {
  static Result<commands::DraftBody> read(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a draft object"));
    return commands::DraftBody{v};
  }
};
}  // namespace json
}  // namespace lorewell

namespace lorewell::commands {

namespace {

// Larger than any note the editor can hold; keeps a runaway page from filling the disk.
constexpr std::size_t kMaxDraftBytes = 64u << 20;

Reply save_draft(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(key, inv.arg<std::string>("key"));
  LW_ARG(draft, inv.arg<DraftBody>("draft"));
  if (json::dump(draft.value).size() > kMaxDraftBytes) return Reply::reject(AppError::invalid_input("草稿过大").text());
  return respond(services::save_draft(st.data_dir, key, draft.value));
}

Reply list_drafts(Invocation& inv) {
  LW_STATE(st, inv);
  auto drafts = services::list_drafts(st.data_dir);
  if (!drafts) return Reply::reject(drafts.error().text());
  Json out = Json::array();
  for (auto& d : *drafts) out.push_back(Json{{"key", d.key}, {"draft", std::move(d.draft)}});
  return respond_json(out);
}

Reply delete_draft(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(key, inv.arg<std::string>("key"));
  return respond(services::delete_draft(st.data_dir, key));
}

constexpr CommandEntry kCommands[] = {
    {"save_draft", save_draft},
    {"list_drafts", list_drafts},
    {"delete_draft", delete_draft},
};

}  // namespace

std::span<const CommandEntry> draft_commands() { return kCommands; }

}  // namespace lorewell::commands
