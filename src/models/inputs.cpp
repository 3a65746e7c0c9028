/*
 * Turns a call's JSON into the typed input structs. For a record, the reader gives read_record the
 * type's name and a list that pairs a JSON key with the member it fills; ImportMode instead goes
 * through read_variant, which picks from a list of names. The readers share no state, and a
 * failure travels back as the error side of the Result.
 */
#include "models/inputs.hpp"

namespace lorewell::json {

using R = Result<NoteInput>;

// A member of an explicit specialisation is an ordinary function, so it is defined without
// "template <>" and must stay in one source file, or the linker finds it twice.
Result<NoteInput> Reader<NoteInput>::read(const Json& v) {
  // The order of entries is part of the input format, because a record may also arrive as an
  // array: ["A", "B", 3] fills title, content and folder_id in turn. An entry inserted in the
  // middle shifts the meaning of such input.
  return read_record<NoteInput>(v, "NoteInput", field("title", &NoteInput::title),
                                field("content", &NoteInput::content), field("folder_id", &NoteInput::folder_id));
}

Result<NoteQuery> Reader<NoteQuery>::read(const Json& v) {
  return read_record<NoteQuery>(v, "NoteQuery", field("folder_id", &NoteQuery::folder_id),
                                field("keyword", &NoteQuery::keyword), field("page", &NoteQuery::page),
                                field("page_size", &NoteQuery::page_size));
}

Result<TaskQuery> Reader<TaskQuery>::read(const Json& v) {
  return read_record<TaskQuery>(v, "TaskQuery", field("status", &TaskQuery::status),
                                field("keyword", &TaskQuery::keyword), field("priority", &TaskQuery::priority));
}

Result<TaskLinkInput> Reader<TaskLinkInput>::read(const Json& v) {
  return read_record<TaskLinkInput>(v, "TaskLinkInput", field("kind", &TaskLinkInput::kind),
                                    field("target", &TaskLinkInput::target), field("label", &TaskLinkInput::label));
}

Result<CreateTaskInput> Reader<CreateTaskInput>::read(const Json& v) {
  using T = CreateTaskInput;
  return read_record<T>(v, "CreateTaskInput", field("title", &T::title), field("description", &T::description),
                        field("priority", &T::priority), field("important", &T::important),
                        field("due_date", &T::due_date), field("remind_before_minutes", &T::remind_before_minutes),
                        field("links", &T::links));
}

Result<UpdateTaskInput> Reader<UpdateTaskInput>::read(const Json& v) {
  using T = UpdateTaskInput;
  // The array layout differs from CreateTaskInput's from the sixth place on: there it is
  // remind_before_minutes, a number, and here clear_due_date, a flag.
  return read_record<T>(v, "UpdateTaskInput", field("title", &T::title), field("description", &T::description),
                        field("priority", &T::priority), field("important", &T::important),
                        field("due_date", &T::due_date), field("clear_due_date", &T::clear_due_date),
                        field("remind_before_minutes", &T::remind_before_minutes),
                        field("clear_remind_before_minutes", &T::clear_remind_before_minutes));
}

Result<NoteTemplateInput> Reader<NoteTemplateInput>::read(const Json& v) {
  using T = NoteTemplateInput;
  return read_record<T>(v, "NoteTemplateInput", field("name", &T::name), field("description", &T::description),
                        field("content", &T::content));
}

Result<AiModelInput> Reader<AiModelInput>::read(const Json& v) {
  using T = AiModelInput;
  // model_id comes after the optional api_key, so an array that reaches it must still hold a
  // fourth element.
  return read_record<T>(v, "AiModelInput", field("name", &T::name), field("provider", &T::provider),
                        field("api_url", &T::api_url), field("api_key", &T::api_key), field("model_id", &T::model_id));
}

Result<WebDavConfig> Reader<WebDavConfig>::read(const Json& v) {
  using T = WebDavConfig;
  return read_record<T>(v, "WebDavConfig", field("url", &T::url), field("username", &T::username),
                        field("password", &T::password));
}

Result<ImportMode> Reader<ImportMode>::read(const Json& v) {
  // The result is a position in this list, so the order of the names must match the test below:
  // "merge" is 0 and "overwrite" is 1.
  auto index = read_variant(v, {"merge", "overwrite"});
  if (!index) return std::unexpected(index.error());
  // Anything but 0 becomes Overwrite, so a third name in the list needs its own case here.
  return *index == 0 ? ImportMode::Merge : ImportMode::Overwrite;
}

}  // namespace lorewell::json
