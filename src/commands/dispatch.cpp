/*
 * Finds the command a call names and runs its body. On first use the lists of all areas are
 * gathered into one table with a slot for each known name, and later lookups only read it. From
 * there a call runs on the calling thread or, if its entry is marked as spawned, on the network
 * workers; the blocking entry point ignores that mark. Both ways pass one gate, which holds a
 * shared lock during a command that changes the library and refuses the command when the lock
 * cannot be had.
 */
#include "commands/dispatch.hpp"

#include <algorithm>
#include <shared_mutex>
#include <vector>

#include "state.hpp"
#include "util/memory.hpp"

namespace lorewell::commands {

// A name's position here is also its slot in the table. The size is part of the type, in the
// header too: a surplus name does not compile, but a shortfall compiles and leaves empty names at
// the end, so change both together.
const std::array<std::string_view, 112> kCommandNames = {
    "greet",
    "get_system_info",
    "get_dashboard_stats",
    "get_writing_trend",
    "get_all_config",
    "get_config",
    "set_config",
    "delete_config",
    "create_note",
    "update_note",
    "delete_note",
    "get_note",
    "list_notes",
    "toggle_pin",
    "move_note_to_folder",
    "create_folder",
    "rename_folder",
    "delete_folder",
    "list_folders",
    "move_folder",
    "reorder_folders",
    "search_notes",
    "soft_delete_note",
    "restore_note",
    "permanent_delete_note",
    "list_trash",
    "empty_trash",
    "get_daily",
    "get_or_create_daily",
    "list_daily_dates",
    "create_tag",
    "list_tags",
    "rename_tag",
    "delete_tag",
    "add_tag_to_note",
    "remove_tag_from_note",
    "get_note_tags",
    "list_notes_by_tag",
    "sync_note_links",
    "get_backlinks",
    "search_link_targets",
    "find_note_id_by_title_loose",
    "get_graph_data",
    "list_ai_models",
    "create_ai_model",
    "update_ai_model",
    "delete_ai_model",
    "set_default_ai_model",
    "list_ai_conversations",
    "create_ai_conversation",
    "delete_ai_conversation",
    "rename_ai_conversation",
    "update_ai_conversation_model",
    "list_ai_messages",
    "send_ai_message",
    "cancel_ai_generation",
    "ai_write_assist",
    "cancel_ai_write_assist",
    "scan_markdown_folder",
    "import_selected_files",
    "open_markdown_file",
    "take_pending_open_md_path",
    "export_notes",
    "export_single_note",
    "trash_all_notes",
    "save_note_image",
    "save_note_image_from_path",
    "delete_note_images",
    "get_images_dir",
    "scan_orphan_images",
    "clean_orphan_images",
    "list_templates",
    "get_template",
    "create_template",
    "update_template",
    "delete_template",
    "import_pdfs",
    "get_pdf_absolute_path",
    "get_converter_status",
    "diagnose_doc_converter",
    "convert_doc_to_docx_base64",
    "attach_source_file",
    "get_source_file_absolute_path",
    "read_file_as_base64",
    "sync_export_to_file",
    "sync_import_from_file",
    "sync_read_file_manifest",
    "sync_webdav_test",
    "sync_webdav_push",
    "sync_webdav_pull",
    "sync_webdav_preview",
    "sync_webdav_list_snapshots",
    "sync_save_webdav_password",
    "sync_has_webdav_password",
    "sync_delete_webdav_password",
    "sync_list_history",
    "sync_scheduler_reload",
    "list_tasks",
    "get_task",
    "create_task",
    "update_task",
    "toggle_task_status",
    "delete_task",
    "add_task_link",
    "remove_task_link",
    "get_task_stats",
    "snooze_task_reminder",
    "sync_stop_run",
    "save_draft",
    "list_drafts",
    "delete_draft",
    "sync_hold_auto_push",
};

namespace {

using AreaFn = std::span<const CommandEntry> (*)();
// The order matters only if two areas define the same name: the later one then takes the slot.
constexpr AreaFn kAreas[] = {general_commands, note_commands,     folder_commands, search_commands, trash_commands,
                             daily_commands,   template_commands, tag_commands,    link_commands,   image_commands,
                             task_commands,    transfer_commands, ai_commands,     sync_commands,   draft_commands};

// Puts each entry into the slot of its name, so "greet" lands in slot 0 whichever area it comes
// from. A name without an entry keeps a null slot, and an entry whose name is not listed is
// dropped silently. The table stores pointers, so the arrays of the areas must outlive it.
std::vector<const CommandEntry*> build_table() {
  std::vector<const CommandEntry*> table(kCommandNames.size(), nullptr);
  for (AreaFn area : kAreas)
    for (const CommandEntry& entry : area())
      for (std::size_t i = 0; i < kCommandNames.size(); ++i)
        if (kCommandNames[i] == entry.name) table[i] = &entry;
  return table;
}

// Built on the first call. The language makes this initialisation safe when several threads arrive
// at once, and afterwards the table is only read.
const std::vector<const CommandEntry*>& table() {
  static const std::vector<const CommandEntry*> t = build_table();
  return t;
}

// Linear match in table order, the cheap length test first.
const CommandEntry* find(std::string_view name) {
  const auto& t = table();
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    // Names of different length are passed over without comparing text. "get_config" and
    // "set_config" are both 10 long, so there the characters decide.
    if (kCommandNames[i].size() != name.size() || kCommandNames[i] != name) continue;
    // Null for a listed name without a body, so callers treat it just like an unknown one.
    return t[i];
  }
  return nullptr;
}

}  // namespace

// The span has a slot for every name, and a name without a body shows up as a null pointer, so
// test each element before use.
std::span<const CommandEntry* const> command_table() { return table(); }

namespace {

// The commands that change the library's notes, folders, tags, pictures, templates or tasks.
constexpr std::string_view kLibraryWrites[] = {
    "create_note",
    "update_note",
    "delete_note",
    "toggle_pin",
    "move_note_to_folder",
    "create_folder",
    "rename_folder",
    "delete_folder",
    "move_folder",
    "reorder_folders",
    "soft_delete_note",
    "restore_note",
    "permanent_delete_note",
    "empty_trash",
    "get_or_create_daily",
    "create_tag",
    "rename_tag",
    "delete_tag",
    "add_tag_to_note",
    "remove_tag_from_note",
    "sync_note_links",
    "import_selected_files",
    "open_markdown_file",
    "trash_all_notes",
    "save_note_image",
    "save_note_image_from_path",
    "delete_note_images",
    "clean_orphan_images",
    "create_template",
    "update_template",
    "delete_template",
    "import_pdfs",
    "attach_source_file",
    "create_task",
    "update_task",
    "toggle_task_status",
    "delete_task",
    "add_task_link",
    "remove_task_link",
    "snooze_task_reminder",
};

// Exact match against the list above. A new command that changes the library must be added there,
// or it runs without the gate in run_body.
bool writes_library(std::string_view name) {
  return std::find(std::begin(kLibraryWrites), std::end(kLibraryWrites), name) != std::end(kLibraryWrites);
}

// A change while the library is being replaced is refused rather than written into the library
// that is about to go (or, after the swap, into a note of the new one).
Reply run_body(const CommandEntry& entry, Invocation& inv) {
  // Commands that are not in the list run even while the library is being replaced.
  if (!writes_library(entry.name)) return entry.body(inv);
  auto st = inv.state();
  // Without a state there is no lock to take, so the answer is left to the body.
  if (!st) return entry.body(inv);
  // Shared, so that several changes can run side by side. It only tries for the lock: waiting
  // would block the calling thread for as long as the replacement holds it.
  std::shared_lock gate((*st)->library_writes, std::try_to_lock);
  if (!gate.owns_lock()) return Reply::reject(kLibraryBeingReplaced);
  // The gate is held until the body has returned, so a replacement that takes the lock exclusively
  // cannot begin in the middle of a change.
  return entry.body(inv);
}

// Runs the body and hands its reply over; after a large reply, the memory that building it took
// goes back to the system.
void run_call(const AppHandle& app, const CommandEntry& entry, Call& call) {
  Invocation inv(app, call.command, call.args);
  Reply reply = run_body(entry, inv);
  // Measured before the reply is moved away, since the size of a moved-from body cannot be relied
  // on.
  const bool large = reply.body.size() >= memory::kLargeReplyBytes;
  // The caller gets its answer first and does not wait for the memory to be released.
  call.resolve(std::move(reply));
  if (large) memory::release_free_memory();
}

}  // namespace

// On false the call has not been answered, and the caller has to do it.
bool invoke_handler(const AppHandle& app, Call call) {
  const CommandEntry* entry = find(call.command);
  if (!entry) return false;
  if (entry->runs == Runs::Spawned) {
    // The task owns copies of what it needs: the handle shares its services, and the entry points
    // into a static array. The name comes from the entry because the call is moved away in this
    // same statement. std::function requires a copyable target, so Call has to stay copyable.
    app.spawn_network(entry->name, [app, entry, call = std::move(call)]() mutable { run_call(app, *entry, call); });
    return true;
  }
  run_call(app, *entry, call);
  return true;
}

// Takes the same gate as invoke_handler but returns the reply instead of resolving a call, and
// does not release memory after a large one.
Reply invoke_blocking(const AppHandle& app, std::string_view command, std::optional<Json> args) {
  const CommandEntry* entry = find(command);
  if (!entry) return Reply::reject(fmt::format("Command {} not found", command));
  Invocation inv(app, command, args);
  return run_body(*entry, inv);
}

}  // namespace lorewell::commands
