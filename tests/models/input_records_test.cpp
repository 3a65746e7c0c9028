/*
 * Checks how JSON text becomes the input records and the sync manifest, and pins the exact message
 * of each refusal. Most tests hand a text and a record type to one helper, which parses, reads and
 * boils the outcome down to "ok" or the reader's message, so a table row or a single line states a
 * whole case. The parser is also tested by itself, for repeated keys and malformed text. The
 * manifest goes through its own function, whose errors carry a kind and a prefix before the
 * message.
 */
#include <gtest/gtest.h>

#include "models/inputs.hpp"
#include "models/sync.hpp"

namespace lorewell {
namespace {

// The text must be well-formed JSON, since the parsed value is dereferenced whatever the
// expectation above it finds; malformed text has its own test.
template <class T>
std::string read_error(std::string_view text) {
  // Mark depth 1 keeps repeats in the outermost object visible to the reader. Without it the last
  // value would silently win and the "duplicate field" cases could not be told from good input.
  auto value = json::parse(text, 1);
  EXPECT_TRUE(value) << text;
  auto r = json::read<T>(*value);
  return r ? std::string("ok") : r.error();
}

// Views are enough here because every row is built from string literals, which outlive the table.
struct Case {
  std::string_view input;
  std::string_view expected;  // "ok" or the reader's message
};

// An object may leave out folder_id, but an array must fill all three places, with null for no
// folder: ["t", "c", null] passes and ["t", "c"] is refused for its length. Unknown keys are
// ignored even when repeated, while a repeated known key is an error. With several fields absent
// the first one is named, so {} complains of title. 9223372036854775808 is one more than the
// largest i64.
TEST(NoteInputReader, AcceptsAndRefusesWithReaderMessages) {
  const Case cases[] = {
      {R"({"title": "a", "content": "b", "extra": 1})", "ok"},
      {R"({"title": "", "content": ""})", "ok"},
      {R"({"content": "b"})", "missing field `title`"},
      {R"({"title": "t"})", "missing field `content`"},
      {R"({})", "missing field `title`"},
      {R"({"title": null, "content": "b"})", "invalid type: null, expected a string"},
      {R"({"title": 5, "content": "b"})", "invalid type: integer `5`, expected a string"},
      {R"({"title": "t", "content": "c", "folder_id": 5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"title": "t", "content": "c", "folder_id": "5"})", "invalid type: string \"5\", expected i64"},
      {R"({"title": "t", "content": "c", "folder_id": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"title": "t", "content": "c", "folder_id": null})", "ok"},
      {R"({"title": "t", "title": "u", "content": "c"})", "duplicate field `title`"},
      {R"({"title": "t", "x": 1, "x": 2, "content": "c"})", "ok"},
      {R"(["t", "c", null])", "ok"},
      {R"(["t", "c"])", "invalid length 2, expected struct NoteInput with 3 elements"},
      {R"(["t"])", "invalid length 1, expected struct NoteInput with 3 elements"},
      {R"(["t", "c", null, 1])", "invalid length 4, expected fewer elements in array"},
      {R"([1, "c", null])", "invalid type: integer `1`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct NoteInput"},
      {R"(null)", "invalid type: null, expected struct NoteInput"},
      {R"(true)", "invalid type: boolean `true`, expected struct NoteInput"},
      {R"(7)", "invalid type: integer `7`, expected struct NoteInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<NoteInput>(c.input), c.expected) << c.input;
}

// Array elements are taken by position: title, content, then folder_id.
TEST(NoteInputReader, KeepsValues) {
  auto v = json::parse(R"(["t", "body", 42])");
  auto r = json::read<NoteInput>(*v);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "t");
  EXPECT_EQ(r->content, "body");
  EXPECT_EQ(r->folder_id, 42);
  v = json::parse(R"({"title": "a", "content": "b", "extra": 1})");
  r = json::read<NoteInput>(*v);
  ASSERT_TRUE(r);
  // An absent folder_id reads as empty, not as zero.
  EXPECT_FALSE(r->folder_id);
}

TEST(OtherInputReaders, FieldRulesOfEachRecord) {
  EXPECT_EQ(read_error<NoteQuery>("{}"), "ok");
  EXPECT_EQ(read_error<NoteQuery>(R"({"page": -1})"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_error<NoteQuery>(R"({"page_size": 1.5})"), "invalid type: floating point `1.5`, expected u64");
  // The nulls themselves are accepted; only the missing fourth place is refused.
  EXPECT_EQ(read_error<NoteQuery>("[null, null, null]"), "invalid length 3, expected struct NoteQuery with 4 elements");
  EXPECT_EQ(read_error<UpdateTaskInput>("{}"), "ok");
  // 3000000000 is a valid integer but lies above the i32 maximum of 2147483647, so it is an
  // invalid value and not an invalid type.
  EXPECT_EQ(read_error<UpdateTaskInput>(R"({"priority": 3000000000})"),
            "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(read_error<UpdateTaskInput>(R"({"important": 1})"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_error<CreateTaskInput>(R"({"title": "t", "links": null})"), "ok");
  EXPECT_EQ(read_error<CreateTaskInput>(R"({"title": "t", "links": {}})"), "invalid type: map, expected a sequence");
  // Errors inside a nested link come out as they are, with no path to the element that caused
  // them.
  EXPECT_EQ(read_error<CreateTaskInput>(R"({"title": "t", "links": [{"kind": "url"}]})"), "missing field `target`");
  EXPECT_EQ(read_error<CreateTaskInput>(R"({"title": "t", "links": [{"kind": "url", "target": "x"}, 3]})"),
            "invalid type: integer `3`, expected struct TaskLinkInput");
  EXPECT_EQ(read_error<TaskLinkInput>(R"({"kind": "url", "target": "x", "kind": "note"})"), "duplicate field `kind`");
  EXPECT_EQ(read_error<TaskQuery>("[0, null, 2]"), "ok");
  EXPECT_EQ(read_error<NoteTemplateInput>(R"({"name": "n", "description": "d"})"), "missing field `content`");
  EXPECT_EQ(read_error<AiModelInput>(R"({"name": "n", "provider": "p", "api_url": "u", "model_id": "m"})"), "ok");
  // The fourth place accepts null, so reading gets as far as the absent fifth and reports the
  // length.
  EXPECT_EQ(read_error<AiModelInput>(R"(["n", "p", "u", null])"),
            "invalid length 4, expected struct AiModelInput with 5 elements");
  EXPECT_EQ(read_error<WebDavConfig>(R"({"url": "u", "username": "x"})"), "ok");
  EXPECT_EQ(read_error<WebDavConfig>(R"({"url": "u"})"), "missing field `username`");
}

// A variant is either its exact lowercase name or an object whose single key is that name; no keys
// and two keys give the same message.
TEST(ImportModeReader, Variants) {
  const Case cases[] = {
      {R"("merge")", "ok"},
      {R"("overwrite")", "ok"},
      {R"({"merge": null})", "ok"},
      {R"("Merge")", "unknown variant `Merge`, expected `merge` or `overwrite`"},
      {R"({"merge": null, "overwrite": null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ImportMode>(c.input), c.expected) << c.input;
  auto v = json::parse(R"("overwrite")");
  EXPECT_EQ(*json::read<ImportMode>(*v), ImportMode::Overwrite);
}

// With mark depth 2 only the objects one level inside the outermost keep their repeats. The outer
// "input" appears twice and collapses to the later {"b": 3}, leaving one entry.
TEST(JsonParse, RepeatedKeysAboveTheMarkDepthKeepTheLastValue) {
  auto v = json::parse(R"({"input": {"a": 1, "a": 2}, "input": {"b": 3}})", 2);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 1u);
  EXPECT_EQ((*v)["input"].dump(), R"({"b":3})");
  v = json::parse(R"({"input": {"a": 1, "a": 2}})", 2);
  ASSERT_TRUE(v);
  // The second entry is the repeated "a", stored under a marked key of its own; duplicate_of turns
  // that key back into the name it repeats.
  auto it = (*v)["input"].begin();
  ++it;
  EXPECT_EQ(json::duplicate_of(it.key()), "a");
}

TEST(JsonParse, RefusesMalformedText) {
  EXPECT_FALSE(json::parse("{\"a\": }"));
  EXPECT_FALSE(json::parse(""));
  EXPECT_FALSE(json::parse("[1, 2"));
}

// Unknown keys pass, but each field left out below, even a nested one, is refused by name.
TEST(SyncManifestReader, StrictPresenceLenientExtras) {
  const std::string scope =
      R"("scope": {"notes": true, "images": true, "pdfs": false, "sources": false, "settings": true})";
  const std::string stats =
      R"("stats": {"notesCount": 1, "foldersCount": 2, "tagsCount": 3, "imagesCount": 4, "pdfsCount": 5, "sourcesCount": 6, "assetsSize": 7})";
  // The pieces are spliced in as raw JSON, so a version can be -1 or 1.5; extra has to bring its
  // own leading comma.
  auto manifest = [&](std::string version, std::string sc, std::string st, std::string extra = "") {
    return R"({"schemaVersion": )" + version +
           R"(, "device": "pc", "exportedAt": "2024-01-01T00:00:00", "appVersion": "1.0.0", )" + sc + ", " + st +
           extra + "}";
  };
  auto ok = deserialize_sync_manifest(manifest("1", scope, stats, R"(, "note": "x")"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->stats.assets_size, 7u);
  EXPECT_TRUE(ok->scope.settings);
  // Version 2 reads as well as 1: the number's type is checked here, not which version it is.
  EXPECT_TRUE(deserialize_sync_manifest(manifest("2", scope, stats)));

  // Owns its text, unlike Case, because manifest() returns temporaries that a view would outlive.
  struct Bad {
    std::string text;
    std::string message;
  } bad[] = {
      {manifest("-1", scope, stats), "JSON 解析错误: invalid value: integer `-1`, expected u32"},
      {manifest("1.5", scope, stats), "JSON 解析错误: invalid type: floating point `1.5`, expected u32"},
      {manifest(
           "1", scope,
           R"("stats": {"notesCount": 1, "foldersCount": 2, "tagsCount": 3, "imagesCount": 4, "pdfsCount": 5, "sourcesCount": 6, "extra": 0})"),
       "JSON 解析错误: missing field `assetsSize`"},
      {manifest("1", R"("scope": {"notes": true, "images": true, "pdfs": false, "sources": false})", stats),
       "JSON 解析错误: missing field `settings`"},
      {R"({"device": "pc"})", "JSON 解析错误: missing field `schemaVersion`"},
      {"[]", "JSON 解析错误: invalid length 0, expected struct SyncManifest with 6 elements"},
      {"5", "JSON 解析错误: invalid type: integer `5`, expected struct SyncManifest"},
  };
  for (const auto& b : bad) {
    auto r = deserialize_sync_manifest(b.text);
    // Stops here on an unexpected success, since the lines below need an error to look at.
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().text(), b.message);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Json);
  }
}

}  // namespace
}  // namespace lorewell
