/*
 * Normalises paging requests and writes the library's records as JSON. Single records go through
 * fields::to_json with the constexpr table of their type, so keys, their order and the treatment
 * of absent optionals are decided in those tables and not here. Lists and pages are built by hand
 * around the same per-record functions, which keeps an item's shape equal to that of the record
 * sent alone.
 */
#include "models/library.hpp"

#include <algorithm>
#include <limits>

namespace lorewell {

std::uint64_t Paging::offset() const {
  // Also keeps page - 1 below from wrapping round when page is 0.
  if (page <= 1) return 0;
  // Past this page every offset lies beyond any table; saturating keeps it positive when bound.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Dividing avoids the overflow that multiplying first could cause. With page_size 100 the limit
  // is 92233720368547758, and a larger page - 1 gives kMax. page_size must not be 0, which
  // make_paging ensures.
  if (page - 1 > kMax / page_size) return kMax;
  // Page 3 of size 20 skips 40 rows.
  return (page - 1) * page_size;
}

Paging make_paging(std::optional<std::uint64_t> page, std::optional<std::uint64_t> page_size) {
  std::uint64_t p = page.value_or(1);
  if (p == 0) p = 1;
  // The explicit type is needed because the int literals would not deduce to the same type as the
  // value. Absent gives 20, 0 gives 1 and 500 gives 100; page has no upper bound, so offset()
  // saturates.
  std::uint64_t size = std::clamp<std::uint64_t>(page_size.value_or(20), 1, 100);
  return {p, size};
}

Json serialize_note(const Note& n) { return fields::to_json(n, fields::kNote); }

Json serialize_folder(const Folder& f) { return fields::to_json(f, fields::kFolder); }

Json serialize_folders(const std::vector<Folder>& folders) {
  // Starts as an array, so no folders gives [] and not null.
  Json j = Json::array();
  for (const auto& f : folders) j.push_back(serialize_folder(f));
  return j;
}

Json serialize_tag(const Tag& t) { return fields::to_json(t, fields::kTag); }

Json serialize_note_link(const NoteLink& l) { return fields::to_json(l, fields::kNoteLink); }

Json serialize_search_result(const SearchResult& r) { return fields::to_json(r, fields::kSearchResult); }

Json serialize_note_template(const NoteTemplate& t) { return fields::to_json(t, fields::kNoteTemplate); }

Json serialize_task_link(const TaskLink& l) { return fields::to_json(l, fields::kTaskLink); }

Json serialize_task(const Task& t) { return fields::to_json(t, fields::kTask); }

Json serialize_ai_model(const AiModel& m) { return fields::to_json(m, fields::kAiModel); }

Json serialize_ai_conversation(const AiConversation& c) { return fields::to_json(c, fields::kAiConversation); }

Json serialize_ai_message(const AiMessage& m) { return fields::to_json(m, fields::kAiMessage); }

namespace {
// Shared by both page kinds; write turns one item into JSON, so only that function differs between
// them.
template <class Item, class Write>
Json serialize_page(const Page<Item>& p, Write write) {
  Json j = Json::object();
  Json items = Json::array();
  for (const auto& item : p.items) items.push_back(write(item));
  j["items"] = std::move(items);
  // Copied from the page record, not counted from items, which may hold just a part of the total.
  j["total"] = p.total;
  j["page"] = p.page;
  j["page_size"] = p.page_size;
  return j;
}
}  // namespace

Json serialize_page_result(const PageResult& p) { return serialize_page(p, serialize_note); }

Json serialize_trashed_note(const TrashedNote& n) { return fields::to_json(n, fields::kTrashedNote); }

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
  // Reached only by a value outside the enumerators. Without a default case, compilers can still
  // warn when a new kind is not handled above.
  return "none";
}

Json serialize_daily_writing_stat(const DailyWritingStat& s) { return fields::to_json(s, fields::kDailyWritingStat); }

Json serialize_app_config(const AppConfig& c) { return fields::to_json(c, fields::kAppConfig); }

}  // namespace lorewell
