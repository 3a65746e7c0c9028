/*
 * Covers links between notes: reading wiki titles from a body, storing a note's outgoing links,
 * and answering backlinks, title lookups, link searches and the graph. The command tests insert
 * notes by SQL with chosen ids and change times, because those decide the order of the answers,
 * and store links through the sync command. Several queries run again after indexes are dropped
 * and must answer the same. Two tests need no database: the title reader and the graph's text form
 * are called directly.
 */
#include <gtest/gtest.h>

#include <set>

#include "database/links.hpp"
#include "support/command_driver.hpp"

namespace lorewell::commands {
namespace {

class LinkCommands : public testing::CommandDriver {
 protected:
  // The second becomes the last two digits of the change time, so keep it between 0 and 59; a
  // higher one means a newer note. The title goes into the SQL unescaped and must not hold a
  // single quote.
  void note(int id, std::string_view title, int second, bool trashed = false) {
    exec(fmt::format(
        "INSERT INTO notes (id, title, updated_at, is_deleted) VALUES ({}, '{}', '2025-01-01 00:00:{:02}', {})", id,
        title, second, trashed ? 1 : 0));
  }
  // The targets are the text of a JSON array, such as "[2, 3]", placed in the arguments as it is.
  void sync(int source, std::string_view targets) {
    EXPECT_TRUE(
        ok("sync_note_links", fmt::format(R"({{"sourceId": {}, "targetIds": {}}})", source, targets)).is_null());
  }
  // Reads the table itself, so links of trashed notes show here even where the commands hide them.
  std::set<std::pair<std::int64_t, std::int64_t>> stored() {
    std::set<std::pair<std::int64_t, std::int64_t>> out;
    auto conn = state->db.lock();
    auto rows = (*conn)->query_list("SELECT source_id, target_id FROM note_links", [](const sqlite::Row& r) {
      return sqlite::Result<std::pair<std::int64_t, std::int64_t>>{
          std::pair{*r.get<std::int64_t>(0), *r.get<std::int64_t>(1)}};
    });
    for (auto& p : *rows) out.insert(p);
    return out;
  }
};

using Links = std::set<std::pair<std::int64_t, std::int64_t>>;

// The same reading as the editor's save: the page's own table of cases.
TEST(WikiLinkTitles, ReadAsTheEditorReadsThem) {
  // Titles are trimmed, and repeats are dropped in order of first appearance, but case still tells
  // "A" from "a". Blank titles vanish, a line break becomes a space, and backslashes and HTML
  // entities are decoded. An opening "[[" without its own end does not swallow the next link.
  struct {
    const char* body;
    std::vector<std::string> titles;
  } cases[] = {
      {"# 标题\n\n正文 [不是] 链接", {}},
      {"[[A]] [[ a ]] [[A]]", {"A", "a"}},
      {"见 \\[\\[项目计划\\]\\] 与 \\[\\[周报\\]\\]", {"项目计划", "周报"}},
      {"<p>参见 <b>[[Plan]]</b></p><p>[[Plan B]]</p>", {"Plan", "Plan B"}},
      {"<style>[[css]]</style><script>[[js]]</script>[[kept]]", {"kept"}},
      {"[[C\\+\\+ 笔记]]", {"C++ 笔记"}},
      {"[[ ]] [[x]]", {"x"}},
      {"[[a\nb]]", {"a b"}},
      {"[[R&amp;D]]", {"R&D"}},
      {"用 [[ 开头，见 [[Plan]]，又 [[x] 和 [[y]]", {"Plan", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(database::wiki_link_titles(c.body), c.titles) << c.body;
}

TEST_F(LinkCommands, SyncReplacesOutgoingLinksOnly) {
  for (int id : {5, 6, 7, 9}) note(id, fmt::format("n{}", id), id);
  // An incoming link of note 5. It appears in each expected set below because syncing 5 may
  // replace only what leaves 5.
  sync(6, "[5]");
  // The cases build on one another, each replacing the links of the one before. In the first, the
  // repeated 7 is stored once and the link from 5 to itself is dropped; "[5]" therefore ends like
  // the empty list.
  struct {
    const char* targets;
    Links expected;
  } cases[] = {
      {"[7, 5, 7, 9]", {{5, 7}, {5, 9}, {6, 5}}},
      {"[9]", {{5, 9}, {6, 5}}},
      {"[5]", {{6, 5}}},
      {"[]", {{6, 5}}},
  };
  for (const auto& c : cases) {
    sync(5, c.targets);
    EXPECT_EQ(stored(), c.expected) << c.targets;
  }
}

TEST_F(LinkCommands, UnknownTargetLeavesTheOldLinks) {
  for (int id : {1, 2, 3}) note(id, fmt::format("n{}", id), id);
  sync(1, "[2, 3]");
  // Target 3 is good and 404 is not. The old link to 2 survives as well, so the replacement is
  // undone as a whole.
  EXPECT_EQ(fails("sync_note_links", R"({"sourceId": 1, "targetIds": [3, 404]})"),
            "数据库错误: FOREIGN KEY constraint failed");
  EXPECT_EQ(stored(), (Links{{1, 2}, {1, 3}}));
  EXPECT_EQ(fails("sync_note_links", R"({"sourceId": 1, "targetIds": [2, "3"]})"),
            "invalid args `targetIds` for command `sync_note_links`: invalid type: string \"3\", expected i64");
}

TEST_F(LinkCommands, BacklinksComeFromLiveNotesNewestFirst) {
  note(1, "target", 1);
  note(2, "older", 2);
  note(3, "newer", 3);
  note(4, "trashed", 4, true);
  // Note 4 is in the trash and its link is stored all the same; it is left out when backlinks are
  // read.
  for (int s : {2, 3, 4}) sync(s, "[1]");
  EXPECT_EQ(ok("get_backlinks", R"({"noteId": 1})"),
            Json::parse(R"([{"source_id":3,"source_title":"newer","context":null,"updated_at":"2025-01-01 00:00:03"},
                            {"source_id":2,"source_title":"older","context":null,"updated_at":"2025-01-01 00:00:02"}])"));
  EXPECT_EQ(ok("get_backlinks", R"({"noteId": 77})"), Json::array());
}

TEST_F(LinkCommands, LooseTitleMatch) {
  note(1, "Hello  World", 1);
  note(2, "hello world", 2);
  note(3, "Trashed Only", 3, true);
  note(4, "ÄPFEL und Birnen", 4);
  // The whole title has to match, so "hello" finds nothing. Neither does a blank title, nor one
  // whose note is in the trash.
  struct {
    const char* title;
    Json expected;
  } cases[] = {
      {"  HELLO \t world ", 2},   // case, ends and inner runs; the newer of two wins
      {"äpfel   UND birnen", 4},  // beyond ASCII
      {"trashed only", nullptr}, {"hello", nullptr}, {"", nullptr}, {" \n ", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ok("find_note_id_by_title_loose", Json({{"title", c.title}}).dump()), c.expected) << c.title;
}

TEST_F(LinkCommands, SearchLinkTargets) {
  for (int i = 1; i <= 25; ++i) note(i, fmt::format("topic {:02}", i), i);
  note(30, "top_x", 30);
  note(31, "topic trashed", 31, true);
  auto search = [&](std::string_view args) { return ok("search_link_targets", args); };
  // Without a limit ten targets come back, out of 25 that match.
  EXPECT_EQ(search(R"({"keyword": "topic"})").size(), 10u);
  EXPECT_EQ(search(R"({"keyword": "TOPIC", "limit": 20})").size(), 20u);
  EXPECT_EQ(search(R"({"keyword": "topic", "limit": 0})"), Json::array());
  // The largest unsigned 64-bit number must not turn into a negative or small limit on its way to
  // the query: all 25 come back.
  EXPECT_EQ(search(R"({"keyword": "topic", "limit": 18446744073709551615})").size(), 25u);
  EXPECT_EQ(
      search(R"({"keyword": "topic 2", "limit": null})"),
      Json::parse(
          R"([[25,"topic 25"],[24,"topic 24"],[23,"topic 23"],[22,"topic 22"],[21,"topic 21"],[20,"topic 20"]])"));
  // LIKE wildcards act: "_" is any one character.
  EXPECT_EQ(search(R"({"keyword": "p_x"})"), Json::parse(R"([[30,"top_x"]])"));
  // An empty keyword matches each live note: the 25 topics and "top_x", without the trashed one.
  EXPECT_EQ(search(R"({"keyword": "", "limit": 100})").size(), 26u);
  EXPECT_EQ(fails("search_link_targets", R"({"keyword": "a", "limit": -1})"),
            "invalid args `limit` for command `search_link_targets`: invalid value: integer `-1`, expected u64");
}

TEST_F(LinkCommands, TitleLookupsAnswerTheSameWithoutTheirIndexes) {
  // Multiples of 3 get a "Rare" title ending in 1 if odd and 0 if even. The newest are 27 and 30,
  // which the loose lookups must return.
  for (int i = 1; i <= 30; ++i)
    note(i, i % 3 ? fmt::format("common {:02}", i) : fmt::format("Rare  Title {}", i % 2), i);
  // Newer than the rest, so it would win the lookup for "rare title 1" if trashed notes took part.
  note(40, "rare title 1", 40, true);
  const char* searches[] = {R"({"keyword": "common"})", R"({"keyword": "common", "limit": 100})",
                            R"({"keyword": "rare"})", R"({"keyword": "", "limit": 3})", R"({"keyword": "none"})"};
  const char* titles[] = {R"({"title": "rare title 1"})", R"({"title": "RARE TITLE 0"})", R"({"title": "common"})"};
  // Answers are kept in the order asked: 0 to 4 for the searches, 5 to 7 for the titles. The
  // second round counts through them in the same order.
  std::vector<Json> with_indexes;
  for (auto args : searches) with_indexes.push_back(ok("search_link_targets", args));
  for (auto args : titles) with_indexes.push_back(ok("find_note_id_by_title_loose", args));
  EXPECT_EQ(with_indexes[2].size(), 10u);
  EXPECT_EQ(with_indexes[5], 27);
  EXPECT_EQ(with_indexes[6], 30);
  exec("DROP INDEX idx_notes_title; DROP INDEX idx_notes_updated;");
  std::size_t i = 0;
  for (auto args : searches) EXPECT_EQ(ok("search_link_targets", args), with_indexes[i++]) << args;
  for (auto args : titles) EXPECT_EQ(ok("find_note_id_by_title_loose", args), with_indexes[i++]) << args;
}

TEST_F(LinkCommands, GraphShowsLiveNotesAndTheirLinks) {
  EXPECT_EQ(ok("get_graph_data"), Json::parse(R"({"nodes":[],"edges":[]})"));
  note(1, "a", 1);
  note(2, "b", 2);
  note(3, "gone", 3, true);
  exec(
      "UPDATE notes SET is_pinned = 1 WHERE id = 2; UPDATE notes SET is_daily = 1 WHERE id = 1;"
      "INSERT INTO tags (name) VALUES ('x'), ('y'); INSERT INTO note_tags VALUES (1, 1), (1, 2);");
  // Note 3 is in the trash. Its link adds to the link_count of note 1, which is 2 out + 1 in = 3,
  // but makes no edge while it is trashed.
  sync(1, "[2, 3]");
  sync(2, "[1]");
  auto graph = ok("get_graph_data");
  EXPECT_EQ(graph["nodes"], Json::parse(R"([
      {"id":2,"title":"b","is_daily":false,"is_pinned":true,"tag_count":0,"link_count":2},
      {"id":1,"title":"a","is_daily":true,"is_pinned":false,"tag_count":2,"link_count":3}])"));
  std::set<std::pair<std::int64_t, std::int64_t>> edges;
  for (const auto& e : graph["edges"]) edges.emplace(e["source"], e["target"]);
  EXPECT_EQ(edges, (Links{{1, 2}, {2, 1}}));

  exec("UPDATE notes SET is_deleted = 0 WHERE id = 3");
  graph = ok("get_graph_data");
  EXPECT_EQ(graph["nodes"].size(), 3u);
  EXPECT_EQ(graph["edges"].size(), 3u);

  // A self link (only an older database can hold one) counts once and is an edge.
  exec("INSERT INTO note_links (source_id, target_id) VALUES (2, 2)");
  graph = ok("get_graph_data");
  // Newest first puts note 3 ahead, so note 2 is at index 1. Its count goes from 2 to 3 with the
  // self link.
  ASSERT_EQ(graph["nodes"][1]["id"], 2);
  EXPECT_EQ(graph["nodes"][1]["link_count"], 3);
  EXPECT_EQ(graph["edges"].size(), 4u);

  // Read without the index that holds the notes in order, then also without those that spare
  // the notes table, the answer is the same.
  exec("DROP INDEX idx_notes_list_order");
  auto sorted = ok("get_graph_data");
  EXPECT_EQ(sorted, graph);
  exec("DROP INDEX idx_notes_pinned; DROP INDEX idx_notes_title;");
  auto plain = ok("get_graph_data");
  // Here the edges are compared by number alone, which leaves their order free; the nodes must
  // still match in order.
  EXPECT_EQ(plain["nodes"], graph["nodes"]);
  EXPECT_EQ(plain["edges"].size(), graph["edges"].size());
}

// Notes changed in the same second come highest id first, read in order or sorted.
TEST_F(LinkCommands, GraphOrdersNotesOfTheSameSecondByIdDescending) {
  // Ids are inserted out of order so that insertion order cannot pass for the right answer.
  // Seconds 9 and 7 put 1 and 5 first, then 9, 4 and 2 share second 3. The pins on 2 and 5 lift
  // neither.
  note(5, "e", 7);
  note(2, "b", 3);
  note(9, "i", 3);
  note(4, "d", 3);
  note(1, "a", 9);
  exec("UPDATE notes SET is_pinned = 1 WHERE id IN (2, 5)");
  auto order = [&] {
    std::vector<std::pair<std::int64_t, bool>> ids;
    auto graph = ok("get_graph_data");
    for (const auto& n : graph["nodes"]) ids.emplace_back(n["id"], n["is_pinned"]);
    return ids;
  };
  const std::vector<std::pair<std::int64_t, bool>> expected = {
      {1, false}, {5, true}, {9, false}, {4, false}, {2, true}};
  EXPECT_EQ(order(), expected);
  exec("DROP INDEX idx_notes_list_order");
  EXPECT_EQ(order(), expected);
}

// The graph is written as text straight from its records; it must be the text of the value tree
// the page always got, byte for byte.
TEST(GraphText, IsTheValueTreesText) {
  database::GraphData graph;
  // Values where two writers could differ: an id of 2^53 + 1, which a double cannot hold, the
  // largest unsigned count, a negative id, and titles with quotes, control characters, an emoji
  // and a byte that is not valid UTF-8.
  graph.nodes = {{9007199254740993, "plain", false, true, 0, 18446744073709551615ull},
                 {-3, "quote \" back \\ tab \t nl \n \x01 \x7f 灯塔 🚀", true, false, 7, 0},
                 {5, "bad \xff byte", false, false, 1, 2},
                 {6, "", true, true, 0, 0}};
  graph.edges = {{9007199254740993, -3}, {5, 5}};
  // The tree is built field by field from the same records. Key order matters as well, since the
  // two texts are compared byte for byte.
  Json nodes = Json::array();
  for (const auto& n : graph.nodes)
    nodes.push_back({{"id", n.id},
                     {"title", n.title},
                     {"is_daily", n.is_daily},
                     {"is_pinned", n.is_pinned},
                     {"tag_count", n.tag_count},
                     {"link_count", n.link_count}});
  Json edges = Json::array();
  for (const auto& e : graph.edges) edges.push_back({{"source", e.source}, {"target", e.target}});
  EXPECT_EQ(database::graph_data_json(graph), json::dump(Json{{"nodes", nodes}, {"edges", edges}}));
  // An empty graph still has both arrays, not null or missing keys.
  EXPECT_EQ(database::graph_data_json({}), R"({"nodes":[],"edges":[]})");
}

}  // namespace
}  // namespace lorewell::commands
