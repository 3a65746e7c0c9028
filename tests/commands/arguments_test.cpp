// How the handler reads arguments, shown on the library commands: every bad call is rejected
// with the shell's text before the body runs, so nothing changes.
#include <gtest/gtest.h>

#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

class Arguments : public testing::CommandDriver {};

TEST_F(Arguments, BadCallsAreRejectedBeforeTheBodyRuns) {
  // Both prefixes name the argument key that failed, not the field inside it: a missing content is
  // still reported against `input`.
  const std::string get = "invalid args `id` for command `get_note`: ";
  const std::string create = "invalid args `input` for command `create_note`: ";
  // Similar inputs fail in different ways. 5.0 is a wrong type although it is whole, while
  // 9223372036854775808 is an integer one past the i64 maximum and so a wrong value. An array that
  // is too short and one that is too long also get separate texts.
  struct {
    const char* command;
    const char* args;
    std::string error;
  } cases[] = {
      {"get_note", R"({})", get + "command get_note missing required key id"},
      {"get_note", R"({"id": "5"})", get + "invalid type: string \"5\", expected i64"},
      {"get_note", R"({"id": 5.0})", get + "invalid type: floating point `5.0`, expected i64"},
      {"get_note", R"({"id": null})", get + "invalid type: null, expected i64"},
      {"get_note", R"({"id": 9223372036854775808})",
       get + "invalid value: integer `9223372036854775808`, expected i64"},
      {"get_note", R"({"ID": 1})", get + "command get_note missing required key id"},
      {"create_note", R"({"input": {"title": "a"}})", create + "missing field `content`"},
      {"create_note", R"({"input": {"title": "a", "content": "b", "title": "c"}})", create + "duplicate field `title`"},
      {"create_note", R"({"input": ["a", "b"]})",
       create + "invalid length 2, expected struct NoteInput with 3 elements"},
      {"create_note", R"({"input": ["a", "b", 3, 4]})", create + "invalid length 4, expected fewer elements in array"},
      {"create_note", R"({"input": "a"})", create + "invalid type: string \"a\", expected struct NoteInput"},
      {"create_note", R"({"input": {"title": 1, "content": "b"}})",
       create + "invalid type: integer `1`, expected a string"},
      {"list_notes", R"({})",
       "invalid args `query` for command `list_notes`: command list_notes missing required key query"},
      {"list_notes", R"({"query": {"page_size": 1.5}})",
       "invalid args `query` for command `list_notes`: invalid type: floating point `1.5`, expected u64"},
      {"search_notes", R"({"query": "x", "limit": -1})",
       "invalid args `limit` for command `search_notes`: invalid value: integer `-1`, expected u64"},
      {"move_note_to_folder", R"({"folderId": 1})",
       "invalid args `noteId` for command `move_note_to_folder`: command move_note_to_folder missing required key "
       "noteId"},
      {"list_daily_dates", R"({"year": 2024, "month": "5"})",
       "invalid args `month` for command `list_daily_dates`: invalid type: string \"5\", expected i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.command, c.args), c.error) << c.command << " " << c.args;
  // The query key is required, but its fields are not. The total of 0 also shows that none of the
  // rejected create_note calls stored a note.
  EXPECT_EQ(ok("list_notes", R"({"query": {}})")["total"], 0);
}

TEST_F(Arguments, AcceptedForms) {
  // An array fills the struct by position: title, content, folder_id. The last may be null but
  // must be present, as the two-element array in the test above is rejected.
  Json from_array = ok("create_note", R"({"input": ["t", "c", null]})");
  EXPECT_EQ(from_array["title"], "t");
  exec("INSERT INTO folders (id, name) VALUES (3, 'f')");
  EXPECT_EQ(ok("create_note", R"({"input": ["t", "c", 3], "unused": true})")["folder_id"], 3);
  // Unknown fields inside the struct are skipped, whereas a known field given twice is an error.
  // Leaving out folder_id by name gives null.
  EXPECT_EQ(ok("create_note", R"({"input": {"title": "t", "content": "c", "extra": [1]}})")["folder_id"], nullptr);
  // The fourth position is page_size, so the 2 comes back there; the first two fields accept null.
  EXPECT_EQ(ok("list_notes", R"({"query": [null, null, 1, 2]})")["page_size"], 2);
}

TEST_F(Arguments, BytesPayloadAndUnknownNames) {
  // No argument object at all means a bytes payload, which has its own text instead of the one for
  // a missing key.
  auto bytes = call_with("get_note", std::nullopt);
  EXPECT_EQ(bytes.error(),
            "invalid args `id` for command `get_note`: command get_note expected a value for key id but the IPC call "
            "used a bytes payload");
  // Wrong case, a trailing space and a lost underscore each make a different name. The arguments
  // are valid for get_note, so the name alone causes the rejection.
  for (auto name : {"Get_note", "get_note ", "getnote"}) {
    auto r = call(name, R"({"id": 1})");
    EXPECT_FALSE(r.taken) << name;
    EXPECT_EQ(r.error(), fmt::format("Command {} not found", name));
  }
}

}  // namespace
}  // namespace lorewell::commands
