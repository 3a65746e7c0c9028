// The library records that cross the command boundary: plain values with JSON writers. Keys are
// the field names (snake_case) in declaration order; an absent optional is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace lorewell {

struct Note {
  std::int64_t id = 0;
  std::string title;
  std::string content;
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

struct Folder {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> parent_id;
  std::int32_t sort_order = 0;
  std::vector<Folder> children;
  std::uint64_t note_count = 0;
};

// One row of the folder listing before it becomes a tree.
struct FolderRow {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> parent_id;
  std::int32_t sort_order = 0;
  std::uint64_t note_count = 0;
};

struct Tag {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::uint64_t note_count = 0;
};

// A backlink: the note that links here.
struct NoteLink {
  std::int64_t source_id = 0;
  std::string source_title;
  std::optional<std::string> context;
  std::string updated_at;
};

struct SearchResult {
  std::int64_t id = 0;
  std::string title;
  std::string snippet;
  std::string updated_at;
  std::optional<std::int64_t> folder_id;
};

struct NoteTemplate {
  std::int64_t id = 0;
  std::string name;
  std::string description;
  std::string content;
  std::string created_at;
};

struct TaskLink {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::string kind;
  std::string target;
  std::optional<std::string> label;
};

struct Task {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> description;
  std::int32_t priority = 1;
  bool important = false;
  std::int32_t status = 0;
  std::optional<std::string> due_date;
  std::optional<std::string> completed_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::int32_t> remind_before_minutes;
  std::optional<std::string> reminded_at;
  std::vector<TaskLink> links;
};

struct AiModel {
  std::int64_t id = 0;
  std::string name;
  std::string provider;
  std::string api_url;
  std::optional<std::string> api_key;
  std::string model_id;
  bool is_default = false;
  std::string created_at;
};

struct AiConversation {
  std::int64_t id = 0;
  std::string title;
  std::int64_t model_id = 0;
  std::string created_at;
  std::string updated_at;
};

struct AiMessage {
  std::int64_t id = 0;
  std::int64_t conversation_id = 0;
  std::string role;
  std::string content;
  // The stored JSON array text of note ids, carried as a string.
  std::optional<std::string> references;
  std::string created_at;
};

// One page of a list, with the page and size actually applied.
template <class Item>
struct Page {
  std::vector<Item> items;
  std::uint64_t total = 0;
  std::uint64_t page = 1;
  std::uint64_t page_size = 20;
};
using PageResult = Page<Note>;

// A note in the trash and when it went there (none for a row trashed before that was recorded).
struct TrashedNote {
  Note note;
  std::optional<std::string> deleted_at;
};
using TrashPage = Page<TrashedNote>;

// The paging rules of every list of notes: page 0 counts as 1, size defaults to 20, clamped to 1..100.
struct Paging {
  std::uint64_t page;
  std::uint64_t page_size;
  // Rows to skip; saturates instead of wrapping for huge page numbers.
  std::uint64_t offset() const;
};
Paging make_paging(std::optional<std::uint64_t> page, std::optional<std::uint64_t> page_size);

enum class ConverterKind { LibreOffice, WindowsCom, None };

// Records of other commands whose rows the shared readers fill.
struct DailyWritingStat {
  std::string date;
  std::uint64_t note_count = 0;
  std::uint64_t word_count = 0;
};

struct AppConfig {
  std::string key;
  std::string value;
};

struct GraphNode {
  std::int64_t id = 0;
  std::string title;
  bool is_daily = false;
  bool is_pinned = false;
  std::uint64_t tag_count = 0;
  std::uint64_t link_count = 0;
};

struct GraphEdge {
  std::int64_t source = 0;
  std::int64_t target = 0;
};

Json serialize_note(const Note& note);
Json serialize_folder(const Folder& folder);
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
inline void to_json(Json& j, const PageResult& v) { j = serialize_page_result(v); }
inline void to_json(Json& j, const TrashPage& v) { j = serialize_trash_page(v); }
inline void to_json(Json& j, ConverterKind v) { j = serialize_converter_kind(v); }
inline void to_json(Json& j, const DailyWritingStat& v) { j = serialize_daily_writing_stat(v); }
inline void to_json(Json& j, const AppConfig& v) { j = serialize_app_config(v); }

}  // namespace lorewell
