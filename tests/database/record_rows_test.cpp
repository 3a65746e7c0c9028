/*
 * Reads each kind of record through its own database function and compares the JSON text with a
 * literal, so column order, key names and computed values are all checked at once. SetUp fills the
 * tables with one linked set of rows; the readers run on it, and dump, text and on_connection turn
 * whatever they return, errors included, into a string. A failed read therefore shows up as a text
 * mismatch instead of ending the test. Two further tests cover results that are computed or
 * assembled: the writing trend and the graph.
 */
#include <gtest/gtest.h>

#include <functional>

#include "database/ai.hpp"
#include "database/dashboard.hpp"
#include "database/folders.hpp"
#include "database/links.hpp"
#include "database/notes.hpp"
#include "database/rows.hpp"
#include "database/search.hpp"
#include "database/sync_history.hpp"
#include "database/tags.hpp"
#include "database/tasks.hpp"
#include "database/templates.hpp"
#include "models/sync.hpp"
#include "support/app_fixture.hpp"

namespace lorewell::database {
namespace {

// Every column of the fixture holds a value no other column holds, so a record table that names
// the wrong column for a member, a computed column put in the wrong place, or a key written for
// the wrong member shows in the text the page receives.
class RecordRows : public testing::AppFixture {
 protected:
  // The base class goes first because exec needs the database it sets up. Rows are inserted after
  // the rows they refer to, such as folders before notes and tasks before their links. Note 53 is
  // trashed but keeps its folder and tag, so the counts expected below show where trashed notes
  // are included. No word_count is given for the notes, so the numbers expected for it are not
  // copied from this text.
  void SetUp() override {
    AppFixture::SetUp();
    exec(R"(
      INSERT INTO folders (id, name, parent_id, sort_order) VALUES (41, 'F-top', NULL, 7), (42, 'F-child', 41, 3);
      INSERT INTO notes (id, title, content, folder_id, is_daily, daily_date, is_pinned, is_deleted, deleted_at,
                         created_at, updated_at, source_file_path, source_file_type) VALUES
        (51, 'N-title', 'alpha beta', 41, 1, '2001-02-03', 1, 0, NULL, '2001-01-01 01:01:01',
         '2002-02-02 02:02:02', 'sources/51.pdf', 'pdf'),
        (52, 'Other', 'x y', NULL, 0, NULL, 0, 0, NULL, '2003-01-01 00:00:00', '2003-03-03 03:03:03', NULL, 'md'),
        (53, 'T-title', 'gone', 41, 0, NULL, 0, 1, '2004-04-04 04:04:04', '2004-01-01 00:00:00',
         '2004-02-02 00:00:00', NULL, NULL);
      INSERT INTO note_links (source_id, target_id, context) VALUES (52, 51, 'ctx');
      INSERT INTO tags (id, name, color) VALUES (61, 'tag-a', '#123456');
      INSERT INTO note_tags (note_id, tag_id) VALUES (51, 61), (53, 61);
      INSERT INTO note_templates (id, name, description, content, created_at)
        VALUES (71, 'tpl', 'desc', 'body', '2005-05-05 05:05:05');
      INSERT INTO tasks (id, title, description, priority, important, status, due_date, completed_at, created_at,
                         updated_at, remind_before_minutes, reminded_at)
        VALUES (81, 'task', 'd', 2, 1, 1, '2006-06-06', '2006-06-07 00:00:00', '2006-01-01 00:00:00',
                '2006-01-02 00:00:00', 15, '2006-06-05 23:45:00');
      INSERT INTO task_links (id, task_id, kind, target, label) VALUES (91, 81, 'url', 'https://x', 'site');
      INSERT INTO ai_models (id, name, provider, api_url, api_key, model_id, is_default, created_at)
        VALUES (101, 'm-name', 'openai', 'http://u', 'k', 'gpt', 0, '2007-07-07 07:07:07');
      INSERT INTO ai_conversations (id, title, model_id, created_at, updated_at)
        VALUES (111, 'conv', 101, '2008-01-01 00:00:00', '2008-01-02 00:00:00');
      INSERT INTO ai_messages (id, conversation_id, role, content, references_json, created_at)
        VALUES (121, 111, 'user', 'q', '[51]', '2009-09-09 09:09:09');
      INSERT INTO sync_history (id, direction, started_at, finished_at, success, error, stats_json)
        VALUES (131, 'push', '2010-01-01 00:00:00', '2010-01-01 00:00:05', 1, 'e', '{"n":1}');
      INSERT INTO app_config (key, value) VALUES ('zz.key', 'zz-value');
    )");
  }

  // Goes through the record's own conversion to JSON, so the keys are those the conversion writes.
  template <class V>
  static std::string dump(const V& value) {
    return json::dump(Json(value));
  }
  // Chosen over the general overload when the value is an optional; an empty one becomes the plain
  // word none, which no expected JSON text equals.
  template <class V>
  static std::string dump(const std::optional<V>& value) {
    return value ? dump(*value) : "none";
  }
  template <class V>
  static std::string text(const Result<V>& value) {
    return value ? dump(*value) : value.error().text();
  }
  // The compact text of what `read` returns on the locked connection.
  template <class F>
  std::string on_connection(F&& read) {
    auto conn = state->db.lock();
    if (!conn) return conn.error().text();
    return text(read(**conn));
  }
};

TEST_F(RecordRows, EachRecordReadsItsColumnsAndWritesThePagesKeys) {
  // Shared by the plain read and the read by tag, which must agree. The word count of 9 is the
  // letters of alpha and beta, 5 + 4, without the blank.
  const std::string note51 =
      R"({"id":51,"title":"N-title","content":"alpha beta","folder_id":41,"is_daily":true,"daily_date":"2001-02-03",)"
      R"("is_pinned":true,"word_count":9,"created_at":"2001-01-01 01:01:01","updated_at":"2002-02-02 02:02:02",)"
      R"("source_file_path":"sources/51.pdf","source_file_type":"pdf"})";
  // Notes 51 and 53 both carry the tag, but 53 is trashed, so the count is 1. The folder tree
  // below expects 2 for folder 41, where 53 is included.
  const std::string tag = R"([{"id":61,"name":"tag-a","color":"#123456","note_count":1}])";
  // The readers are stored as functions and run only in the loop at the end. The texts are
  // compared whole, so the order of keys matters too. Keys do not always follow the columns: sync
  // history writes startedAt for started_at, and a message writes references for references_json.
  // JSON held in a text column stays a string, which is why its quotes appear escaped.
  struct {
    const char* record;
    std::function<std::string()> read;
    std::string json;
  } cases[] = {
      {"note", [&] { return text(fetch_note(state->db, 51)); }, note51},
      {"note joined with its tags",
       [&] { return on_connection([](auto& c) { return list_notes_by_tag(c, 61, make_paging(1, 20)); }); },
       R"({"items":[)" + note51 + R"(],"total":1,"page":1,"page_size":20})"},
      {"trashed note", [&] { return text(list_trash(state->db, 1, 20)); },
       R"({"items":[{"id":53,"title":"T-title","content":"gone","folder_id":41,"is_daily":false,"daily_date":null,)"
       R"("is_pinned":false,"word_count":4,"created_at":"2004-01-01 00:00:00","updated_at":"2004-02-02 00:00:00",)"
       R"("source_file_path":null,"source_file_type":null,"deleted_at":"2004-04-04 04:04:04"}],"total":1,"page":1,)"
       R"("page_size":20})"},
      {"tag list", [&] { return on_connection([](auto& c) { return list_tags(c); }); }, tag},
      {"tags of a note", [&] { return on_connection([](auto& c) { return note_tags(c, 51); }); }, tag},
      {"folder tree", [&] { return text(list_folder_tree(state->db)); },
       R"([{"id":41,"name":"F-top","parent_id":null,"sort_order":7,"children":[{"id":42,"name":"F-child",)"
       R"("parent_id":41,"sort_order":3,"children":[],"note_count":0}],"note_count":2}])"},
      {"backlink", [&] { return on_connection([](auto& c) { return backlinks(c, 51); }); },
       R"([{"source_id":52,"source_title":"Other","context":"ctx","updated_at":"2003-03-03 03:03:03"}])"},
      {"template", [&] { return text(get_template_row(state->db, 71)); },
       R"({"id":71,"name":"tpl","description":"desc","content":"body","created_at":"2005-05-05 05:05:05"})"},
      {"task with its link", [&] { return on_connection([](auto& c) { return find_task(c, 81); }); },
       R"({"id":81,"title":"task","description":"d","priority":2,"important":true,"status":1,)"
       R"("due_date":"2006-06-06","completed_at":"2006-06-07 00:00:00","created_at":"2006-01-01 00:00:00",)"
       R"("updated_at":"2006-01-02 00:00:00","remind_before_minutes":15,"reminded_at":"2006-06-05 23:45:00",)"
       R"("links":[{"id":91,"task_id":81,"kind":"url","target":"https://x","label":"site"}]})"},
      {"model", [&] { return text(get_ai_model(state->db, 101)); },
       R"({"id":101,"name":"m-name","provider":"openai","api_url":"http://u","api_key":"k","model_id":"gpt",)"
       R"("is_default":false,"created_at":"2007-07-07 07:07:07"})"},
      {"conversation", [&] { return text(list_ai_conversations(state->db)); },
       R"([{"id":111,"title":"conv","model_id":101,"created_at":"2008-01-01 00:00:00",)"
       R"("updated_at":"2008-01-02 00:00:00"}])"},
      {"message", [&] { return text(query_ai_messages(state->db, 111)); },
       R"([{"id":121,"conversation_id":111,"role":"user","content":"q","references":"[51]",)"
       R"("created_at":"2009-09-09 09:09:09"}])"},
      {"sync history", [&] { return text(list_sync_history(state->db, 10)); },
       R"([{"id":131,"direction":"push","startedAt":"2010-01-01 00:00:00","finishedAt":"2010-01-01 00:00:05",)"
       R"("success":true,"error":"e","statsJson":"{\"n\":1}"}])"},
      {"setting",
       [&] {
         auto all = list_config_values(state->db);
         if (!all) return all.error().text();
         // The table may hold other settings besides the one inserted here, so it is picked by
         // key. If it is absent, the returned word fails the comparison.
         for (const auto& c : *all)
           if (c.key == "zz.key") return dump(c);
         return std::string("missing");
       },
       R"({"key":"zz.key","value":"zz-value"})"},
      {"search hit without its snippet",
       [&] {
         auto hits = search_notes(state->db, "alpha", 10);
         if (!hits) return hits.error().text();
         Json j = Json(*hits);
         // Only the remaining members are compared, so this case does not depend on how a snippet
         // is cut or marked.
         for (auto& hit : j) hit.erase("snippet");
         return dump(j);
       },
       R"([{"id":51,"title":"N-title","updated_at":"2002-02-02 02:02:02","folder_id":41}])"},
      {"retrieval row",
       [&] {
         // The return type is spelled out because the two return statements have different types,
         // an error and a JSON value. The object is built by hand from the three members compared.
         return on_connection([](auto& c) -> Result<Json> {
           // The inner quotes are part of the full-text query and make alpha a quoted string in
           // its syntax.
           auto rows = query_notes_by_match(c, "\"alpha\"", 5);
           if (!rows) return std::unexpected(rows.error());
           // Starts as an array, so a search without hits would read as [] and not as null.
           Json j = Json::array();
           for (const auto& r : *rows) j.push_back({{"id", r.id}, {"title", r.title}, {"content", r.content}});
           return j;
         });
       },
       R"([{"id":51,"title":"N-title","content":"alpha beta"}])"},
  };
  // EXPECT lets the loop go on after a mismatch, and the record name tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.json) << c.record;
}

// The writing trend's columns are all computed by its statement.
TEST_F(RecordRows, WritingTrendCountsNotesAndWords) {
  // Blanks are not counted: abc de gives 5 and the second text 12, together the 17 expected below.
  // The fixture's own notes date from 2001 to 2004, outside the 30 days asked for.
  exec(
      "INSERT INTO notes (id, title, content, updated_at) VALUES (54, 'today', 'abc de', datetime('now', "
      "'localtime')), (55, 'also today', 'fghijklmnopq', datetime('now', 'localtime'))");
  // Taken from the stored row and not from the clock, so midnight passing after the insert does
  // not change the expected day. The inner block releases the lock before the trend is read.
  std::string day;
  {
    auto conn = state->db.lock();
    auto d = (*conn)->query_row("SELECT DATE(updated_at) FROM notes WHERE id = 54", read_text_row);
    ASSERT_TRUE(d);
    day = *d;
  }
  EXPECT_EQ(text(writing_trend(state->db, 30)), R"([{"date":")" + day + R"(","note_count":2,"word_count":17}])");
}

// The graph's nodes are read from a plain statement when its indexes are missing; both ways give
// the same text.
TEST_F(RecordRows, GraphNodesReadTheSameWithoutTheirIndexes) {
  // The one link from 52 to 51 counts for both ends, so each has a link_count of 1. The trashed
  // note 53 has no node.
  const std::string expected =
      R"({"nodes":[{"id":52,"title":"Other","is_daily":false,"is_pinned":false,"tag_count":0,"link_count":1},)"
      R"({"id":51,"title":"N-title","is_daily":true,"is_pinned":true,"tag_count":1,"link_count":1}],)"
      R"("edges":[{"source":52,"target":51}]})";
  // Locks anew on each call and releases on return, which leaves the connection free for the exec
  // between the two calls.
  auto graph = [&] {
    auto conn = state->db.lock();
    auto data = graph_data(**conn);
    return data ? graph_data_json(*data) : data.error().text();
  };
  EXPECT_EQ(graph(), expected);
  // The same text is expected again, node order included, so that order must not depend on this
  // index being there.
  exec("DROP INDEX idx_notes_title");
  EXPECT_EQ(graph(), expected);
}

}  // namespace
}  // namespace lorewell::database
