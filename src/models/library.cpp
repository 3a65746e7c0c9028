#include "models/library.hpp"

#include <algorithm>
#include <limits>

namespace lorewell {

namespace {
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
}  // namespace

std::uint64_t Paging::offset() const {
  if (page <= 1) return 0;
  // Past this page every offset lies beyond any table; saturating keeps it positive when bound.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (page - 1 > kMax / page_size) return kMax;
  return (page - 1) * page_size;
}

Paging make_paging(std::optional<std::uint64_t> page, std::optional<std::uint64_t> page_size) {
  std::uint64_t p = page.value_or(1);
  if (p == 0) p = 1;
  std::uint64_t size = std::clamp<std::uint64_t>(page_size.value_or(20), 1, 100);
  return {p, size};
}

Json serialize_note(const Note& n) {
  Json j = Json::object();
  j["id"] = n.id;
  j["title"] = n.title;
  j["content"] = n.content;
  j["folder_id"] = opt(n.folder_id);
  j["is_daily"] = n.is_daily;
  j["daily_date"] = opt(n.daily_date);
  j["is_pinned"] = n.is_pinned;
  j["word_count"] = n.word_count;
  j["created_at"] = n.created_at;
  j["updated_at"] = n.updated_at;
  j["source_file_path"] = opt(n.source_file_path);
  j["source_file_type"] = opt(n.source_file_type);
  return j;
}

Json serialize_folder(const Folder& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["parent_id"] = opt(f.parent_id);
  j["sort_order"] = f.sort_order;
  j["children"] = serialize_folders(f.children);
  j["note_count"] = f.note_count;
  return j;
}

Json serialize_folders(const std::vector<Folder>& folders) {
  Json j = Json::array();
  for (const auto& f : folders) j.push_back(serialize_folder(f));
  return j;
}

Json serialize_tag(const Tag& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["color"] = opt(t.color);
  j["note_count"] = t.note_count;
  return j;
}

Json serialize_note_link(const NoteLink& l) {
  Json j = Json::object();
  j["source_id"] = l.source_id;
  j["source_title"] = l.source_title;
  j["context"] = opt(l.context);
  j["updated_at"] = l.updated_at;
  return j;
}

Json serialize_search_result(const SearchResult& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["title"] = r.title;
  j["snippet"] = r.snippet;
  j["updated_at"] = r.updated_at;
  j["folder_id"] = opt(r.folder_id);
  return j;
}

Json serialize_note_template(const NoteTemplate& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["description"] = t.description;
  j["content"] = t.content;
  j["created_at"] = t.created_at;
  return j;
}

Json serialize_task_link(const TaskLink& l) {
  Json j = Json::object();
  j["id"] = l.id;
  j["task_id"] = l.task_id;
  j["kind"] = l.kind;
  j["target"] = l.target;
  j["label"] = opt(l.label);
  return j;
}

Json serialize_task(const Task& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["title"] = t.title;
  j["description"] = opt(t.description);
  j["priority"] = t.priority;
  j["important"] = t.important;
  j["status"] = t.status;
  j["due_date"] = opt(t.due_date);
  j["completed_at"] = opt(t.completed_at);
  j["created_at"] = t.created_at;
  j["updated_at"] = t.updated_at;
  j["remind_before_minutes"] = opt(t.remind_before_minutes);
  j["reminded_at"] = opt(t.reminded_at);
  Json links = Json::array();
  for (const auto& l : t.links) links.push_back(serialize_task_link(l));
  j["links"] = std::move(links);
  return j;
}

Json serialize_ai_model(const AiModel& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["provider"] = m.provider;
  j["api_url"] = m.api_url;
  j["api_key"] = opt(m.api_key);
  j["model_id"] = m.model_id;
  j["is_default"] = m.is_default;
  j["created_at"] = m.created_at;
  return j;
}

Json serialize_ai_conversation(const AiConversation& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["title"] = c.title;
  j["model_id"] = c.model_id;
  j["created_at"] = c.created_at;
  j["updated_at"] = c.updated_at;
  return j;
}

Json serialize_ai_message(const AiMessage& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["conversation_id"] = m.conversation_id;
  j["role"] = m.role;
  j["content"] = m.content;
  j["references"] = opt(m.references);
  j["created_at"] = m.created_at;
  return j;
}

namespace {
template <class Item, class Write>
Json serialize_page(const Page<Item>& p, Write write) {
  Json j = Json::object();
  Json items = Json::array();
  for (const auto& item : p.items) items.push_back(write(item));
  j["items"] = std::move(items);
  j["total"] = p.total;
  j["page"] = p.page;
  j["page_size"] = p.page_size;
  return j;
}
}  // namespace

Json serialize_page_result(const PageResult& p) { return serialize_page(p, serialize_note); }

Json serialize_trashed_note(const TrashedNote& n) {
  Json j = serialize_note(n.note);
  j["deleted_at"] = opt(n.deleted_at);
  return j;
}

Json serialize_trash_page(const TrashPage& p) { return serialize_page(p, serialize_trashed_note); }

Json serialize_converter_kind(ConverterKind kind) {
  switch (kind) {
    case ConverterKind::LibreOffice:
      return "libre-office";
    case ConverterKind::WindowsCom:
      return "windows-com";
    case ConverterKind::None:
      return "none";
  }
  return "none";
}

Json serialize_daily_writing_stat(const DailyWritingStat& s) {
  Json j = Json::object();
  j["date"] = s.date;
  j["note_count"] = s.note_count;
  j["word_count"] = s.word_count;
  return j;
}

Json serialize_app_config(const AppConfig& c) {
  Json j = Json::object();
  j["key"] = c.key;
  j["value"] = c.value;
  return j;
}

}  // namespace lorewell
