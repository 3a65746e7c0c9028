/*
 * Drives the draft commands and checks their JSON answers against the files under the data
 * folder's drafts directory. One test follows a key through save, overwrite, list and delete. The
 * other sends malformed keys and a draft that is not an object, and expects an error for each.
 */
#include <gtest/gtest.h>

#include "services/drafts.hpp"
#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

namespace fs = std::filesystem;

class DraftCommands : public testing::CommandDriver {};

TEST_F(DraftCommands, KeptWholeUntilRemovedAndListedByKey) {
  EXPECT_EQ(ok("list_drafts"), Json::array());
  Json first = {{"title", "t"}, {"content", "a\r\nb 中文"}, {"base", nullptr}};
  ok("save_draft", Json{{"key", "note-12"}, {"draft", first}}.dump());
  ok("save_draft", Json{{"key", "daily-2026-12-17"}, {"draft", {{"title", "d"}}}}.dump());
  Json second = {{"title", "t2"}, {"content", ""}};
  // A second save replaces the whole draft: the base field of the first is gone from the list
  // below, so nothing is merged.
  ok("save_draft", Json{{"key", "note-12"}, {"draft", second}}.dump());
  EXPECT_EQ(ok("list_drafts"), Json::parse(R"([{"key":"daily-2026-12-17","draft":{"title":"d"}},
                                               {"key":"note-12","draft":{"title":"t2","content":""}}])"));
  // Only the folder's own files count: a stray file is passed over.
  testing::write_file(state->data_dir / "drafts" / "other.json", "{}");
  // The name has the form of a key here, so it is the unparsable content that keeps this file out
  // of the list.
  testing::write_file(state->data_dir / "drafts" / "note-13.json", "not json");
  EXPECT_EQ(ok("list_drafts").size(), 2u);
  ok("delete_draft", R"({"key": "note-12"})");
  ok("delete_draft", R"({"key": "note-12"})");  // already gone: no error
  EXPECT_EQ(ok("list_drafts").size(), 1u);
  EXPECT_FALSE(fs::exists(state->data_dir / "drafts" / "note-12.json"));
}

TEST_F(DraftCommands, KeysNeverReachOutsideTheFolder) {
  // Matching a prefix is not enough: "note-1/../../x" begins like a good key.
  for (const char* key :
       {"../app", "note-", "note-01", "note-1/../../x", "daily-2026-1-17", "daily-../../../x", "x", ""}) {
    EXPECT_EQ(fails("save_draft", Json{{"key", key}, {"draft", Json::object()}}.dump()),
              fmt::format("参数无效: 草稿名无效: {}", key))
        << key;
    EXPECT_NE(fails("delete_draft", Json{{"key", key}}.dump()), "") << key;
  }
  EXPECT_NE(fails("save_draft", R"({"key": "note-1", "draft": "text"})"), "");
  EXPECT_FALSE(fs::exists(state->data_dir / "drafts" / "note-1.json"));
}

}  // namespace
}  // namespace lorewell::commands
