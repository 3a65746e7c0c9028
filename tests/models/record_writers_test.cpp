#include <gtest/gtest.h>

#include "models/library.hpp"
#include "models/sync.hpp"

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

  Task task;
  task.id = 1;
  task.title = "x";
  task.remind_before_minutes = 0;
  EXPECT_EQ(
      json::dump(serialize_task(task)),
      R"({"id":1,"title":"x","description":null,"priority":1,"important":false,"status":0,"due_date":null,)"
      R"("completed_at":null,"created_at":"","updated_at":"","remind_before_minutes":0,"reminded_at":null,"links":[]})");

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
  SyncResult r{{1, 0, 0, 0, 0, 0, 9}, "2024-01-01T10:00:00"};
  EXPECT_EQ(serialize_sync_result(r),
            R"({"stats":{"notesCount":1,"foldersCount":0,"tagsCount":0,"imagesCount":0,"pdfsCount":0,"sourcesCount":0,)"
            R"("assetsSize":9},"finishedAt":"2024-01-01T10:00:00"})");
  EXPECT_EQ(json::dump(serialize_export_result({0, {}, "/out"})), R"({"exported":0,"errors":[],"output_dir":"/out"})");
  EXPECT_EQ(json::dump(serialize_import_result({1, 2, {"e"}})), R"({"imported":1,"skipped":2,"errors":["e"]})");
}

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
