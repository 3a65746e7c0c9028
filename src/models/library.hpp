// The library records that cross the command boundary: plain values, each with the table of its
// fields (models/fields.hpp) that gives its columns, its row reader and its JSON writer. Keys are
// the field names (snake_case) in declaration order; an absent optional is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/fields.hpp"
#include "util/json.hpp"

namespace lorewell {

// A member added here is neither read from a row nor written to JSON until it also has an entry in
// kNote.
struct Note {
  std::int64_t id = 0;
  std::string title;
  std::string content;
  // Absent and 0 are different values: only an empty optional is written as null, so code that
  // clears the folder must reset this rather than store 0.
  std::optional<std::int64_t> folder_id;
  bool is_daily = false;
  std::optional<std::string> daily_date;
  bool is_pinned = false;
  std::int64_t word_count = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> source_file_path;
  std::optional<std::string> source_file_type;
};
namespace fields {
// The order of the entries is the order of the keys in the JSON. kTrashedNote nests this table, so
// an entry added, renamed or moved here changes the trash listing in the same way.
inline constexpr auto kNote = table<Note>(
    field("id", &Note::id), field("title", &Note::title), field("content", &Note::content),
    field("folder_id", &Note::folder_id), field("is_daily", &Note::is_daily), field("daily_date", &Note::daily_date),
    field("is_pinned", &Note::is_pinned), field("word_count", &Note::word_count),
    field("created_at", &Note::created_at), field("updated_at", &Note::updated_at),
    field("source_file_path", &Note::source_file_path), field("source_file_type", &Note::source_file_type));
}  // namespace fields

// A folder owns its whole subtree by value. Copying one copies every descendant, and a pointer or
// reference to a child is invalidated when the vector holding it reallocates.
struct Folder {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> parent_id;
  std::int32_t sort_order = 0;
  // A vector may be declared on a type that is still incomplete, as Folder is at this point; an
  // optional or array of Folder would not compile here.
  std::vector<Folder> children;
  std::uint64_t note_count = 0;
};
namespace fields {
// No column holds the children, so they are json_only: the writer puts them between "sort_order"
// and "note_count", and a row never fills them. The other five entries are the same as in
// kFolderRow, and a column added to one table usually belongs in the other.
inline constexpr auto kFolder =
    table<Folder>(field("id", &Folder::id), field("name", &Folder::name), field("parent_id", &Folder::parent_id),
                  field("sort_order", &Folder::sort_order), json_only("children", &Folder::children),
                  field("note_count", &Folder::note_count));
}  // namespace fields

// One row of the folder listing before it becomes a tree.
struct FolderRow {
  std::int64_t id = 0;
  std::string name;
  // A flat row has no child list, so this link is its one hint of where the folder belongs in the
  // tree.
  std::optional<std::int64_t> parent_id;
  std::int32_t sort_order = 0;
  std::uint64_t note_count = 0;
};
namespace fields {
inline constexpr auto kFolderRow = table<FolderRow>(
    field("id", &FolderRow::id), field("name", &FolderRow::name), field("parent_id", &FolderRow::parent_id),
    field("sort_order", &FolderRow::sort_order), field("note_count", &FolderRow::note_count));
}  // namespace fields

struct Tag {
  std::int64_t id = 0;
  std::string name;
  // An absent colour is written as null, which a receiver can tell from an empty string.
  std::optional<std::string> color;
  std::uint64_t note_count = 0;
};
namespace fields {
inline constexpr auto kTag = table<Tag>(field("id", &Tag::id), field("name", &Tag::name), field("color", &Tag::color),
                                        field("note_count", &Tag::note_count));
}  // namespace fields

// A backlink: the note that links here.
struct NoteLink {
  // Just the linking side is recorded. The note linked to is the one whose backlinks were asked
  // for, so the caller already knows it.
  std::int64_t source_id = 0;
  std::string source_title;
  std::optional<std::string> context;
  std::string updated_at;
};
namespace fields {
inline constexpr auto kNoteLink =
    table<NoteLink>(field("source_id", &NoteLink::source_id), field("source_title", &NoteLink::source_title),
                    field("context", &NoteLink::context), field("updated_at", &NoteLink::updated_at));
}  // namespace fields

// A hit carries a snippet instead of the content, so whoever needs the full text has to load the
// note by its id.
struct SearchResult {
  std::int64_t id = 0;
  std::string title;
  std::string snippet;
  std::string updated_at;
  std::optional<std::int64_t> folder_id;
};
namespace fields {
inline constexpr auto kSearchResult = table<SearchResult>(
    field("id", &SearchResult::id), field("title", &SearchResult::title), field("snippet", &SearchResult::snippet),
    field("updated_at", &SearchResult::updated_at), field("folder_id", &SearchResult::folder_id));
}  // namespace fields

struct NoteTemplate {
  std::int64_t id = 0;
  std::string name;
  std::string description;
  std::string content;
  std::string created_at;
};
namespace fields {
inline constexpr auto kNoteTemplate =
    table<NoteTemplate>(field("id", &NoteTemplate::id), field("name", &NoteTemplate::name),
                        field("description", &NoteTemplate::description), field("content", &NoteTemplate::content),
                        field("created_at", &NoteTemplate::created_at));
}  // namespace fields

// Two ids meet here: id is the link's own, task_id that of the task it belongs to. The kind is
// free text as far as this type goes, so a value unknown to the receiver is possible.
struct TaskLink {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::string kind;
  std::string target;
  std::optional<std::string> label;
};
namespace fields {
inline constexpr auto kTaskLink =
    table<TaskLink>(field("id", &TaskLink::id), field("task_id", &TaskLink::task_id), field("kind", &TaskLink::kind),
                    field("target", &TaskLink::target), field("label", &TaskLink::label));
}  // namespace fields

struct Task {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> description;
  // A task built without setting this has priority 1, not 0, while status starts at 0.
  std::int32_t priority = 1;
  bool important = false;
  std::int32_t status = 0;
  std::optional<std::string> due_date;
  std::optional<std::string> completed_at;
  std::string created_at;
  std::string updated_at;
  // Absent and 0 differ: an empty optional is written as null, 0 as the number 0.
  std::optional<std::int32_t> remind_before_minutes;
  std::optional<std::string> reminded_at;
  // Stays empty after a row has been read through kTask. Until the separate statement has run, a
  // task whose links are not loaded looks the same as a task that has none.
  std::vector<TaskLink> links;
};
namespace fields {
inline constexpr auto kTask = table<Task>(
    field("id", &Task::id), field("title", &Task::title), field("description", &Task::description),
    field("priority", &Task::priority), field("important", &Task::important), field("status", &Task::status),
    field("due_date", &Task::due_date), field("completed_at", &Task::completed_at),
    field("created_at", &Task::created_at), field("updated_at", &Task::updated_at),
    field("remind_before_minutes", &Task::remind_before_minutes), field("reminded_at", &Task::reminded_at),
    // Filled by a statement of its own.
    json_only("links", &Task::links));
}  // namespace fields

struct AiModel {
  std::int64_t id = 0;
  std::string name;
  // Chooses the protocol of a chat turn. The value "claude" also makes build_chat_messages leave
  // the system prompt out of the message list, so the exact spelling matters.
  std::string provider;
  std::string api_url;
  std::optional<std::string> api_key;
  // Text that names the model to the service, and not the key of this record:
  // AiConversation::model_id refers to id above, despite sharing its name with this member.
  std::string model_id;
  bool is_default = false;
  std::string created_at;
};
namespace fields {
inline constexpr auto kAiModel = table<AiModel>(
    field("id", &AiModel::id), field("name", &AiModel::name), field("provider", &AiModel::provider),
    field("api_url", &AiModel::api_url), field("api_key", &AiModel::api_key), field("model_id", &AiModel::model_id),
    field("is_default", &AiModel::is_default), field("created_at", &AiModel::created_at));
}  // namespace fields

struct AiConversation {
  std::int64_t id = 0;
  std::string title;
  // The AiModel::id of the model that answers. A chat turn reads it first and loads the model
  // record with it.
  std::int64_t model_id = 0;
  std::string created_at;
  std::string updated_at;
};
namespace fields {
inline constexpr auto kAiConversation = table<AiConversation>(
    field("id", &AiConversation::id), field("title", &AiConversation::title),
    field("model_id", &AiConversation::model_id), field("created_at", &AiConversation::created_at),
    field("updated_at", &AiConversation::updated_at));
}  // namespace fields

struct AiMessage {
  std::int64_t id = 0;
  std::int64_t conversation_id = 0;
  // A chat turn stores "user" for the question and "assistant" for the answer. build_chat_messages
  // compares these strings to find where the history may start and to drop the earlier of two
  // neighbouring rows with the same role.
  std::string role;
  std::string content;
  // The stored JSON array text of note ids, carried as a string.
  std::optional<std::string> references;
  std::string created_at;
};
namespace fields {
// Column and key differ for one entry: the column references_json is written under "references".
// Since the value stays a string, a stored [3,7] arrives as the text "[3,7]", and the receiver has
// to parse it a second time.
inline constexpr auto kAiMessage = table<AiMessage>(
    field("id", &AiMessage::id), field("conversation_id", &AiMessage::conversation_id), field("role", &AiMessage::role),
    field("content", &AiMessage::content), field("references_json", "references", &AiMessage::references),
    field("created_at", &AiMessage::created_at));
}  // namespace fields

// One page of a list, with the page and size actually applied.
template <class Item>
struct Page {
  std::vector<Item> items;
  std::uint64_t total = 0;
  // This default and the next equal what make_paging gives when neither argument is present, so an
  // empty page describes the first page of 20.
  std::uint64_t page = 1;
  std::uint64_t page_size = 20;
};
using PageResult = Page<Note>;

// A note in the trash and when it went there (none for a row trashed before that was recorded).
struct TrashedNote {
  // Held as a whole note, but nested() writes its keys at the same level as deleted_at: the JSON
  // is one flat object of 12 note keys and then a thirteenth.
  Note note;
  std::optional<std::string> deleted_at;
};
namespace fields {
// The note's columns and keys, then deleted_at.
inline constexpr auto kTrashedNote =
    table<TrashedNote>(nested(&TrashedNote::note, kNote), field("deleted_at", &TrashedNote::deleted_at));
}  // namespace fields
using TrashPage = Page<TrashedNote>;

// The paging rules of every list of notes: page 0 counts as 1, size defaults to 20, clamped to 1..100.
struct Paging {
  // Neither member has a default, so a Paging declared without an initializer holds indeterminate
  // values. Take one from make_paging, which also applies the limits.
  std::uint64_t page;
  std::uint64_t page_size;
  // Rows to skip; saturates instead of wrapping for huge page numbers.
  std::uint64_t offset() const;
};
// For example, page 0 with size 500 gives page 1 and size 100, and a size of 0 becomes 1. Page 3
// with no size gives size 20 and an offset of 40. Return the applied values in Page, not the
// requested ones.
Paging make_paging(std::optional<std::uint64_t> page, std::optional<std::uint64_t> page_size);

// LibreOffice comes first and so has the value 0: a value-initialized ConverterKind is
// LibreOffice, not None. Set None explicitly where no converter is meant.
enum class ConverterKind { LibreOffice, WindowsCom, None };

// Records of other commands whose rows the shared readers fill.
struct DailyWritingStat {
  std::string date;
  std::uint64_t note_count = 0;
  std::uint64_t word_count = 0;
};
namespace fields {
inline constexpr auto kDailyWritingStat =
    table<DailyWritingStat>(field("date", &DailyWritingStat::date), field("note_count", &DailyWritingStat::note_count),
                            field("word_count", &DailyWritingStat::word_count));
}  // namespace fields

// Every setting is held as text, so a number or flag has to be converted by the code that knows
// the key.
struct AppConfig {
  std::string key;
  std::string value;
};
namespace fields {
inline constexpr auto kAppConfig = table<AppConfig>(field("key", &AppConfig::key), field("value", &AppConfig::value));
}  // namespace fields

struct GraphNode {
  std::int64_t id = 0;
  std::string title;
  bool is_daily = false;
  bool is_pinned = false;
  std::uint64_t tag_count = 0;
  std::uint64_t link_count = 0;
};
namespace fields {
// Flags of any width here.
inline constexpr auto kGraphNode = table<GraphNode>(
    field("id", &GraphNode::id), field("title", &GraphNode::title),
    any_width_flag(field("is_daily", &GraphNode::is_daily)), any_width_flag(field("is_pinned", &GraphNode::is_pinned)),
    field("tag_count", &GraphNode::tag_count), field("link_count", &GraphNode::link_count));
}  // namespace fields

struct GraphEdge {
  std::int64_t source = 0;
  std::int64_t target = 0;
};
namespace fields {
// The columns are source_id and target_id, the keys "source" and "target": an edge from 3 to 7 is
// written as {"source":3,"target":7}.
inline constexpr auto kGraphEdge = table<GraphEdge>(field("source_id", "source", &GraphEdge::source),
                                                    field("target_id", "target", &GraphEdge::target));
}  // namespace fields

Json serialize_note(const Note& note);
Json serialize_folder(const Folder& folder);
// Takes the top level of the tree; deeper folders are reached through the children of each folder.
Json serialize_folders(const std::vector<Folder>& folders);
Json serialize_tag(const Tag& tag);
Json serialize_note_link(const NoteLink& link);
Json serialize_search_result(const SearchResult& hit);
Json serialize_note_template(const NoteTemplate& tpl);
Json serialize_task_link(const TaskLink& link);
Json serialize_task(const Task& task);
Json serialize_ai_model(const AiModel& model);
Json serialize_ai_conversation(const AiConversation& conv);
Json serialize_ai_message(const AiMessage& msg);
Json serialize_page_result(const PageResult& page);
// The note's own keys followed by "deleted_at".
Json serialize_trashed_note(const TrashedNote& note);
Json serialize_trash_page(const TrashPage& page);
Json serialize_converter_kind(ConverterKind kind);
Json serialize_daily_writing_stat(const DailyWritingStat& stat);
Json serialize_app_config(const AppConfig& config);

// nlohmann's conversion hooks, so that Json(value) and Json(std::vector<T>) work.
inline void to_json(Json& j, const Note& v) { j = serialize_note(v); }
// Being found by argument-dependent lookup, the hooks must stay in the namespace of their types. A
// serializer must not convert its own argument with Json(value), because that would come back
// through the hook and recurse without end.
inline void to_json(Json& j, const Folder& v) { j = serialize_folder(v); }
inline void to_json(Json& j, const Tag& v) { j = serialize_tag(v); }
inline void to_json(Json& j, const NoteLink& v) { j = serialize_note_link(v); }
inline void to_json(Json& j, const SearchResult& v) { j = serialize_search_result(v); }
inline void to_json(Json& j, const NoteTemplate& v) { j = serialize_note_template(v); }
inline void to_json(Json& j, const TaskLink& v) { j = serialize_task_link(v); }
inline void to_json(Json& j, const Task& v) { j = serialize_task(v); }
inline void to_json(Json& j, const AiModel& v) { j = serialize_ai_model(v); }
inline void to_json(Json& j, const AiConversation& v) { j = serialize_ai_conversation(v); }
inline void to_json(Json& j, const AiMessage& v) { j = serialize_ai_message(v); }
// The hook is for Page<Note> alone. Each further Page instantiation needs an overload of its own,
// as TrashPage has below.
inline void to_json(Json& j, const PageResult& v) { j = serialize_page_result(v); }
inline void to_json(Json& j, const TrashPage& v) { j = serialize_trash_page(v); }
// Without this overload nlohmann would write the enum as its underlying number, which changes
// whenever the enumerators are reordered.
inline void to_json(Json& j, ConverterKind v) { j = serialize_converter_kind(v); }
inline void to_json(Json& j, const DailyWritingStat& v) { j = serialize_daily_writing_stat(v); }
inline void to_json(Json& j, const AppConfig& v) { j = serialize_app_config(v); }

}  // namespace lorewell
