/*
 * Compares the JSON text that the serializers return with literal strings, so key order, spelling
 * and the form of an absent value are all part of the check. A second group reads the field tables
 * with templates and turns each into a list of declared keys. The TypeScript interfaces are parsed
 * into lists of the same form, and the two are compared record by record. The last test covers how
 * page numbers and sizes are brought into range.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "models/library.hpp"
#include "models/sync.hpp"
#include "support/source_paths.hpp"
#include "support/temp_dir.hpp"

namespace lorewell {
namespace {

TEST(RecordWriters, KeysInDeclarationOrderWithNullsPresent) {
  Note note{7,
            "t",
            "c",
            std::nullopt,
            false,
            std::nullopt,
            true,
            1,
            "2024-01-01 00:00:00",
            "2024-01-02 00:00:00",
            std::nullopt,
            std::nullopt};
  EXPECT_EQ(json::dump(serialize_note(note)),
            R"({"id":7,"title":"t","content":"c","folder_id":null,"is_daily":false,"daily_date":null,"is_pinned":true,)"
            R"("word_count":1,"created_at":"2024-01-01 00:00:00","updated_at":"2024-01-02 00:00:00",)"
            R"("source_file_path":null,"source_file_type":null})");

  // Only three members are set, so the expected text also fixes the defaults of Task: priority 1,
  // status 0, empty timestamps and no links. A reminder of 0 minutes must come out as 0, since
  // null would mean that none is set.
  Task task;
  task.id = 1;
  task.title = "x";
  task.remind_before_minutes = 0;
  EXPECT_EQ(
      json::dump(serialize_task(task)),
      R"({"id":1,"title":"x","description":null,"priority":1,"important":false,"status":0,"due_date":null,)"
      R"("completed_at":null,"created_at":"","updated_at":"","remind_before_minutes":0,"reminded_at":null,"links":[]})");

  // The references member is text that happens to hold a JSON array. It must be written as the
  // quoted string "[1,2]" and not as an array, and as null once it is reset.
  AiMessage msg{1, 2, "user", "q", "[1,2]", "now"};
  EXPECT_EQ(json::dump(serialize_ai_message(msg)),
            R"({"id":1,"conversation_id":2,"role":"user","content":"q","references":"[1,2]","created_at":"now"})");
  msg.references.reset();
  EXPECT_EQ(serialize_ai_message(msg)["references"], nullptr);

  EXPECT_EQ(json::dump(serialize_converter_kind(ConverterKind::None)), R"("none")");
  EXPECT_EQ(json::dump(serialize_converter_kind(ConverterKind::LibreOffice)), R"("libre-office")");
  EXPECT_EQ(json::dump(serialize_tag(Tag{3, "a", std::nullopt, 0})),
            R"({"id":3,"name":"a","color":null,"note_count":0})");
}

TEST(RecordWriters, FolderTreeNestsChildren) {
  // Built from the leaf upwards, because each braced list copies the child as it stands at that
  // moment. A change to leaf after mid exists would not show up in root.
  Folder leaf{3, "c", 2, 0, {}, 0};
  Folder mid{2, "b", 1, 0, {leaf}, 1};
  Folder root{1, "a", std::nullopt, 0, {mid}, 2};
  EXPECT_EQ(
      json::dump(serialize_folder(root)),
      R"({"id":1,"name":"a","parent_id":null,"sort_order":0,"children":[{"id":2,"name":"b","parent_id":1,)"
      R"("sort_order":0,"children":[{"id":3,"name":"c","parent_id":2,"sort_order":0,"children":[],"note_count":0}],)"
      R"("note_count":1}],"note_count":2})");
}

TEST(RecordWriters, SyncRecordsUseCamelCase) {
  EXPECT_EQ(
      json::dump(serialize_sync_stats({})),
      R"({"notesCount":0,"foldersCount":0,"tagsCount":0,"imagesCount":0,"pdfsCount":0,"sourcesCount":0,"assetsSize":0})");
  // The stats are filled by position: the first number lands in notesCount and the 9 in
  // assetsSize. The result is compared without json::dump because this serializer already returns
  // the finished text.
  SyncResult r{{1, 0, 0, 0, 0, 0, 9}, "2024-01-01T10:00:00"};
  EXPECT_EQ(serialize_sync_result(r),
            R"({"stats":{"notesCount":1,"foldersCount":0,"tagsCount":0,"imagesCount":0,"pdfsCount":0,"sourcesCount":0,)"
            R"("assetsSize":9},"finishedAt":"2024-01-01T10:00:00"})");
  // Unlike the sync records, the export result keeps its snake case key, output_dir.
  EXPECT_EQ(json::dump(serialize_export_result({0, {}, "/out"})), R"({"exported":0,"errors":[],"output_dir":"/out"})");
  EXPECT_EQ(json::dump(serialize_import_result({1, 2, {"e"}})), R"({"imported":1,"skipped":2,"errors":["e"]})");
}

// The keys a table writes as the page declares them: "key", "key|null" for an optional written as
// null, "key?" for one left out when absent. A nested record's keys belong to the interface it
// extends.
template <class M>
constexpr bool kOptional = false;
// Chosen for members of type std::optional, the only ones that get a mark for absence in add_key.
template <class V>
constexpr bool kOptional<std::optional<V>> = true;

// Turns one table entry into its declared form. An optional folder_id that is written as null
// gives "folder_id|null"; with Absent::Omit it would give "folder_id?".
template <class T, class M>
void add_key(std::vector<std::string>& out, const fields::Field<T, M>& f) {
  // An entry without a key adds nothing to the list, so it needs no counterpart in the interface.
  if (f.key.empty()) return;
  std::string key(f.key);
  if constexpr (kOptional<M>) key += f.absent == fields::Absent::Omit ? "?" : "|null";
  out.push_back(key);
}
// Overload for nested tables. It adds nothing, but it must exist so that the fold in declared_keys
// compiles for tables that mix both kinds of entry.
template <class T, class M, class Table>
void add_key(std::vector<std::string>&, const fields::Nested<T, M, Table>&) {}

template <class Table>
std::vector<std::string> declared_keys(const Table& table) {
  std::vector<std::string> out;
  // The comma fold runs from left to right, so the list keeps the order of the table. The
  // comparison with the page depends on that order.
  std::apply([&](const auto&... f) { (add_key(out, f), ...); }, table);
  return out;
}

// The members of `export interface NAME` in the page's types, in the same form.
std::vector<std::string> page_keys(const std::string& types, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(types);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      // The space after the name keeps "Note" from matching "NoteLink" or "NoteTemplate", while a
      // header with an extends clause still matches. The header line itself is skipped by the
      // continue.
      inside = line.starts_with("export interface " + name + " ");
      continue;
    }
    // Only a brace alone in the first column ends the interface. If the name is never found, the
    // list stays empty and differs from any table that declares keys.
    if (line == "}") break;
    // "  name: type;" or "  name?: type;"; comments and other lines are not members.
    std::size_t end = 2;
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
    // After the two-space indent a name must follow directly. When end is still 2, the line is a
    // comment, is indented further, or starts with some other sign, and it is passed over.
    if (!line.starts_with("  ") || end == 2 || !line.ends_with(";")) continue;
    std::string key = line.substr(2, end - 2);
    // For "  folder_id: number | null;" the name ends at index 11, the colon matches and the key
    // becomes "folder_id|null". A "?:" member gets only the question mark, even if its type also
    // allows null.
    if (line.compare(end, 3, "?: ") == 0) key += "?";
    else if (line.compare(end, 2, ": ") != 0) continue;
    else if (line.ends_with("| null;")) key += "|null";
    out.push_back(key);
  }
  return out;
}

// The page's hand-written types name every key the back end writes, in the same order and with
// the same absent values, so a column added to a record is not silently missing from the page.
TEST(RecordWriters, ThePagesTypesDeclareEveryKey) {
  // Read from the source tree at run time, so the test needs the sources at hand and not just the
  // built program.
  const std::string types = testing::read_file(testing::source_dir() / "frontend/src/api/types.ts");
  struct {
    std::string name;
    std::vector<std::string> keys;
  } cases[] = {
      {"Note", declared_keys(fields::kNote)},
      {"TrashedNote", declared_keys(fields::kTrashedNote)},
      {"Folder", declared_keys(fields::kFolder)},
      {"Tag", declared_keys(fields::kTag)},
      {"NoteLink", declared_keys(fields::kNoteLink)},
      {"SearchResult", declared_keys(fields::kSearchResult)},
      {"GraphNode", declared_keys(fields::kGraphNode)},
      {"NoteTemplate", declared_keys(fields::kNoteTemplate)},
      {"TaskLink", declared_keys(fields::kTaskLink)},
      {"Task", declared_keys(fields::kTask)},
      {"AiModel", declared_keys(fields::kAiModel)},
      {"AiConversation", declared_keys(fields::kAiConversation)},
      {"AiMessage", declared_keys(fields::kAiMessage)},
      {"DailyWritingStat", declared_keys(fields::kDailyWritingStat)},
      {"SyncHistoryItem", declared_keys(fields::kSyncHistoryItem)},
  };
  for (const auto& c : cases) EXPECT_EQ(page_keys(types, c.name), c.keys) << c.name;
}

// Absent values give page 1 and size 20. Page 0 is raised to 1, and sizes are held between 1 and
// 100. The offset is (page - 1) * size, so page 3 of size 1 starts at 2. For the largest page
// number that product would not fit, and the offset stops at INT64_MAX.
TEST(Paging, DefaultsClampsAndNoOverflow) {
  struct {
    std::optional<std::uint64_t> page, size;
    std::uint64_t want_page, want_size, want_offset;
  } cases[] = {
      {std::nullopt, std::nullopt, 1, 20, 0},
      {0, 500, 1, 100, 0},
      {3, 0, 3, 1, 2},
      {2, 20, 2, 20, 20},
      {UINT64_MAX, 100, UINT64_MAX, 100, static_cast<std::uint64_t>(INT64_MAX)},
  };
  for (const auto& c : cases) {
    Paging p = make_paging(c.page, c.size);
    EXPECT_EQ(p.page, c.want_page);
    EXPECT_EQ(p.page_size, c.want_size);
    EXPECT_EQ(p.offset(), c.want_offset);
  }
}

}  // namespace
}  // namespace lorewell
