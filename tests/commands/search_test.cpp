#include <gtest/gtest.h>

#include "database/search.hpp"
#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

using database::substring_snippet;

class SearchCommand : public testing::CommandDriver {
 protected:
  std::int64_t note(const std::string& title, const std::string& content, const std::string& updated) {
    auto conn = state->db.lock();
    EXPECT_TRUE((*conn)->execute("INSERT INTO notes (title, content, updated_at) VALUES (?1, ?2, ?3)", title, content,
                                 updated));
    return (*conn)->last_insert_rowid();
  }
  std::vector<std::int64_t> found(const std::string& query, const std::string& limit = "null") {
    std::vector<std::int64_t> ids;
    for (const auto& hit :
         ok("search_notes", fmt::format(R"({{"query": {}, "limit": {}}})", Json(query).dump(), limit)))
      ids.push_back(hit["id"].get<std::int64_t>());
    return ids;
  }
};

TEST_F(SearchCommand, IndexStageRanksAndMarks) {
  std::int64_t a = note("Rust notes", "borrow checker and lifetimes", "2024-01-01 00:00:00");
  std::int64_t b = note("misc", "a note about rust and rust again", "2024-01-02 00:00:00");
  note("other", "nothing here", "2024-01-03 00:00:00");
  Json hits = ok("search_notes", R"({"query": "  rust  "})");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["id"], b);  // two hits in the content rank first
  EXPECT_EQ(hits[0]["snippet"], "a note about <mark>rust</mark> and <mark>rust</mark> again");
  EXPECT_EQ(hits[1]["id"], a);
  EXPECT_EQ(hits[1]["snippet"], "borrow checker and lifetimes");  // matched in the title only
  std::vector<std::string> keys;
  for (auto it = hits[0].begin(); it != hits[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "snippet", "updated_at", "folder_id"}));
  EXPECT_EQ(found("rust borrow"), std::vector<std::int64_t>{a});  // every word must match
}

TEST_F(SearchCommand, SubstringStageFindsWhatTheIndexCannot) {
  std::int64_t zh = note("日记", "今天我们去海边看了灯塔和日落", "2024-01-01 00:00:00");
  std::int64_t sym = note("syms", "literal (*) in text", "2024-01-02 00:00:00");
  std::int64_t pct = note("pct", "100% sure", "2024-01-03 00:00:00");
  std::int64_t title_only = note("Project 灯塔计划", "<p>body</p>", "2024-01-04 00:00:00");
  // A fragment inside a longer run of Chinese is no token of the index.
  EXPECT_EQ(found("灯塔"), (std::vector<std::int64_t>{title_only, zh}));
  Json hits = ok("search_notes", R"({"query": "灯塔"})");
  EXPECT_EQ(hits[1]["snippet"], "今天我们去海边看了<mark>灯塔</mark>和日落");
  EXPECT_EQ(hits[0]["snippet"], "body");
  // Every word must match here too: the title-only note has just one of the two.
  EXPECT_EQ(found("海边 灯塔"), std::vector<std::int64_t>{zh});
  // Only removed characters: no index query at all; the substring stage finds them literally.
  EXPECT_EQ(found("(*)"), std::vector<std::int64_t>{sym});
  // LIKE wildcards keep their meaning in the substring stage.
  EXPECT_EQ(found("0%"), std::vector<std::int64_t>{pct});
  EXPECT_EQ(found("1_0"), std::vector<std::int64_t>{pct});
  EXPECT_EQ(found("nowhere"), std::vector<std::int64_t>{});
}

TEST_F(SearchCommand, SubstringHitsFollowTheIndexHits) {
  std::int64_t indexed = note("a", "hello world", "2024-01-01 00:00:00");
  std::int64_t inside = note("b", "helloworld", "2024-01-02 00:00:00");  // no token of the index
  std::int64_t newer = note("c", "sayhello", "2024-01-03 00:00:00");
  EXPECT_EQ(found("hello"), (std::vector<std::int64_t>{indexed, newer, inside}));
  EXPECT_EQ(found("hello", "2"), (std::vector<std::int64_t>{indexed, newer}));
  Json hits = ok("search_notes", R"({"query": "hello"})");
  EXPECT_EQ(hits[0]["snippet"], "<mark>hello</mark> world");  // SQLite's snippet
  EXPECT_EQ(hits[2]["snippet"], "<mark>hello</mark>world");   // the substring stage's
  // A Chinese word alone is a token, and inside a run it is not: both are found.
  std::int64_t alone = note("d", "这个 项目 很好", "2024-01-04 00:00:00");
  std::int64_t in_run = note("e", "开发项目的进度", "2024-01-05 00:00:00");
  EXPECT_EQ(found("项目"), (std::vector<std::int64_t>{alone, in_run}));
}

TEST_F(SearchCommand, TrashedNotesAreNeverFound) {
  std::int64_t live = note("live", "shared word 共享文字", "2024-01-01 00:00:00");
  std::int64_t gone = note("gone", "shared word 共享文字", "2024-01-02 00:00:00");
  exec(fmt::format("UPDATE notes SET is_deleted = 1 WHERE id = {}", gone));
  EXPECT_EQ(found("shared"), std::vector<std::int64_t>{live});  // index stage
  EXPECT_EQ(found("享文"), std::vector<std::int64_t>{live});    // substring stage
}

TEST_F(SearchCommand, Limits) {
  for (int i = 0; i < 205; ++i)
    note(fmt::format("n{}", i), "common", fmt::format("2024-01-01 00:{:02}:{:02}", i / 60, i % 60));
  struct {
    std::string limit;
    std::size_t count;
  } cases[] = {{"null", 50}, {"0", 0}, {"1", 1}, {"200", 200}, {"1000", 200}, {"18446744073709551615", 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(found("common", c.limit).size(), c.count) << "index, limit " << c.limit;
    EXPECT_EQ(found("ommo", c.limit).size(), c.count) << "substring, limit " << c.limit;
  }
  EXPECT_EQ(ok("search_notes", R"({"query": "common"})").size(), 50u);  // absent limit
  EXPECT_EQ(fails("search_notes", R"({"query": "common", "limit": -1})"),
            "invalid args `limit` for command `search_notes`: invalid value: integer `-1`, expected u64");
}

TEST_F(SearchCommand, BlankQueryAnswersEmptyWithoutTheDatabase) {
  (*state->db.lock()).poison();  // any use of the connection would now fail
  EXPECT_EQ(ok("search_notes", R"({"query": " \t\n"})"), Json::array());
  EXPECT_EQ(fails("search_notes", R"({"query": "x"})"), "poisoned lock: another task failed inside");
}

TEST(SubstringSnippet, WindowAndEllipses) {
  std::string text(1000, 'x');
  text.replace(200, 3, "hit");
  std::string snippet = substring_snippet(text, {"hit"});
  EXPECT_EQ(snippet, "..." + std::string(30, 'x') + "<mark>hit</mark>" + std::string(117, 'x') + "...");

  struct {
    std::string content;
    std::vector<std::string_view> words;
    std::string snippet;
  } cases[] = {
      {"<p>Hello <b>World</b></p>", {"world"}, "Hello <mark>World</mark>"},
      {std::string(10, 'a') + "Hit" + std::string(10, 'b'),
       {"hit"},
       std::string(10, 'a') + "<mark>Hit</mark>" + std::string(10, 'b')},
      // No word in the stripped text (a title match, or a match inside a tag): the start of the text.
      {std::string(200, 'z'), {"q"}, std::string(150, 'z') + "..."},
      {"<img src=\"needle\">plain", {"needle"}, "plain"},
      {"<p></p>", {"x"}, ""},
      {"a > b < c", {"b"}, "a  <mark>b</mark> "},  // lone ">" vanishes; text after an open "<" is dropped
      // The first word that occurs anchors the window; later words are not looked at for it.
      {std::string(100, '-') + "B" + std::string(100, '-') + "A",
       {"a", "b"},
       "..." + std::string(30, '-') + "<mark>A</mark>"},
      // Every occurrence of every word, keeping the text's case.
      {"a b A B", {"a", "b"}, "<mark>a</mark> <mark>b</mark> <mark>A</mark> <mark>B</mark>"},
  };
  for (const auto& c : cases) EXPECT_EQ(substring_snippet(c.content, c.words), c.snippet) << c.content;
}

TEST(SubstringSnippet, MarksAllWordsOnceWithoutTouchingMarkup) {
  struct {
    std::string content;
    std::vector<std::string_view> words;
    std::string snippet;
  } cases[] = {
      // Words that occur in the marker text itself must not mark inside earlier markers.
      {"a mark here", {"mark", "a"}, "<mark>a</mark> <mark>mark</mark> here"},
      {"x < y", {"x", "mark"}, "<mark>x</mark> "},
      // Overlapping hits of different words are merged into one mark; hits that only touch keep
      // a mark each.
      {"abc", {"ab", "bc"}, "<mark>abc</mark>"},
      {"foobar", {"foo", "bar"}, "<mark>foo</mark><mark>bar</mark>"},
      {"好好学习", {"好"}, "<mark>好</mark><mark>好</mark>学习"},
      {"aaa", {"aa"}, "<mark>aa</mark>a"},
      {"abab", {"ab", "b"}, "<mark>ab</mark><mark>ab</mark>"},
      // A dot must not mark the ellipses.
      {std::string(40, 'y') + "." + std::string(200, 'y'),
       {"."},
       "..." + std::string(30, 'y') + "<mark>.</mark>" + std::string(119, 'y') + "..."},
      {"m", {"m", "<mark>"}, "<mark>m</mark>"},
  };
  for (const auto& c : cases) EXPECT_EQ(substring_snippet(c.content, c.words), c.snippet) << c.content;
}

TEST(SubstringSnippet, LowercasingThatChangesLengthMapsBack) {
  // U+0130 lowercases to two characters; positions must still point into the original text.
  std::string lead;
  for (int i = 0; i < 40; ++i) lead += "İ";
  std::string snippet = substring_snippet(lead + "Target end", {"target"});
  std::string expected_lead;
  for (int i = 0; i < 30; ++i) expected_lead += "İ";
  EXPECT_EQ(snippet, "..." + expected_lead + "<mark>Target</mark> end");

  EXPECT_EQ(substring_snippet("İstanbul", {"i̇stanbul"}), "<mark>İstanbul</mark>");
  EXPECT_EQ(substring_snippet("xİy", {"i"}), "x<mark>İ</mark>y");
  std::string long_tail(300, 'k');
  std::string marked_tail;
  for (int i = 0; i < 147; ++i) marked_tail += "<mark>k</mark>";
  EXPECT_EQ(substring_snippet("İİİ" + long_tail, {"k"}), "İİİ" + marked_tail + "...");
  EXPECT_EQ(substring_snippet("ÄÖÜ straße", {"äöü", "STRASSE"}), "<mark>ÄÖÜ</mark> straße");
}

}  // namespace
}  // namespace lorewell::commands
