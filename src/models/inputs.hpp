// The command input records: structured arguments read from the call's JSON with the record
// rules (unknown keys skipped, repeated keys refused, the first missing field named, or an array
// of the fields in order). Their fields are snake_case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace lorewell {

// Only folder_id can be absent; nullopt is distinct from a folder id of 0.
struct NoteInput {
  std::string title;
  std::string content;
  std::optional<std::int64_t> folder_id;
};

// With every member optional, a criterion that was left out stays distinct from one given as 0 or
// as empty text.
struct NoteQuery {
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> keyword;
  // Unsigned like the parameter of make_paging, which turns both nullopt and 0 into page 1.
  std::optional<std::uint64_t> page;
  std::optional<std::uint64_t> page_size;
};

struct TaskQuery {
  std::optional<std::int32_t> status;
  std::optional<std::string> keyword;
  std::optional<std::int32_t> priority;
};

struct TaskLinkInput {
  std::string kind;
  std::string target;
  std::optional<std::string> label;
};

struct CreateTaskInput {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::int32_t> priority;
  std::optional<bool> important;
  std::optional<std::string> due_date;
  std::optional<std::int32_t> remind_before_minutes;
  // Keeps two cases apart: nullopt when there is no list, and an empty vector when the list has no
  // entries.
  std::optional<std::vector<TaskLinkInput>> links;
};

// Unlike in CreateTaskInput, title is optional too, so a change can name just the fields it
// concerns.
struct UpdateTaskInput {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::int32_t> priority;
  std::optional<bool> important;
  std::optional<std::string> due_date;
  // An optional has a single empty state, so due_date alone cannot tell "not mentioned" from
  // "remove it"; this flag gives the second a form of its own.
  std::optional<bool> clear_due_date;
  std::optional<std::int32_t> remind_before_minutes;
  std::optional<bool> clear_remind_before_minutes;
};

struct NoteTemplateInput {
  std::string name;
  std::string description;
  std::string content;
};

struct AiModelInput {
  std::string name;
  std::string provider;
  std::string api_url;
  // nullopt and an empty string are different values here, so code that uses the key has to treat
  // both.
  std::optional<std::string> api_key;
  std::string model_id;
};

struct WebDavConfig {
  std::string url;
  std::string username;
  std::optional<std::string> password;
};

// The reader compares a name's index and returns the enumerator by name, without a cast, so
// reordering these leaves the accepted JSON unchanged.
enum class ImportMode { Merge, Overwrite };

namespace json {
// These specialisations must be declared before any code uses Reader for the type; otherwise the
// primary template would be instantiated instead, and the program would be ill-formed.
template <>
struct Reader<NoteInput> {
  static Result<NoteInput> read(const Json& v);
};
template <>
struct Reader<NoteQuery> {
  static Result<NoteQuery> read(const Json& v);
};
template <>
struct Reader<TaskQuery> {
  static Result<TaskQuery> read(const Json& v);
};
template <>
struct Reader<TaskLinkInput> {
  static Result<TaskLinkInput> read(const Json& v);
};
template <>
struct Reader<CreateTaskInput> {
  static Result<CreateTaskInput> read(const Json& v);
};
template <>
struct Reader<UpdateTaskInput> {
  static Result<UpdateTaskInput> read(const Json& v);
};
template <>
struct Reader<NoteTemplateInput> {
  static Result<NoteTemplateInput> read(const Json& v);
};
template <>
struct Reader<AiModelInput> {
  static Result<AiModelInput> read(const Json& v);
};
template <>
struct Reader<WebDavConfig> {
  static Result<WebDavConfig> read(const Json& v);
};
template <>
struct Reader<ImportMode> {
  static Result<ImportMode> read(const Json& v);
};
}  // namespace json

}  // namespace lorewell
