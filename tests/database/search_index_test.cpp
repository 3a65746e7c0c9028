// Search against a generated library: every answer must be what reading every note would give
// (the full-text hits in their order, then every other live note holding each word as a
// substring, newest first), before and after the notes change, whatever became of the substring
// index's file, and before, during and after its build in the background, a killed one included.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "database/ai.hpp"
#include "database/notes.hpp"
#include "database/rows.hpp"
#include "database/search.hpp"
#include "database/search_index.hpp"
#include "services/ai_retrieval.hpp"
#include "services/ai_terms.hpp"
#include "support/app_fixture.hpp"
#include "util/unicode.hpp"

namespace lorewell::database {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::u32string chars(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(unicode::next_code_point(text, pos));
  return out;
}

char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

// SQLite's LIKE without ESCAPE, written out: "%" any run, "_" any one character, ASCII case ignored.
bool like(std::u32string_view text, std::u32string_view pattern) {
  std::vector<bool> row(text.size() + 1, false), next(text.size() + 1);
  row[0] = true;
  for (char32_t p : pattern) {
    std::fill(next.begin(), next.end(), false);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (p == U'%') next[i] = row[i] || (i > 0 && next[i - 1]);
      else if (i > 0 && row[i - 1] && (p == U'_' || fold(p) == fold(text[i - 1]))) next[i] = true;
    }
    std::swap(row, next);
  }
  return row[text.size()];
}

struct Stored {
  std::int64_t id;
  std::u32string title, content;
  std::string updated_at;
};

class GeneratedLibrary : public testing::AppFixture {
 protected:
  std::mt19937 rng{20240917};

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

  // Text with the words alone, inside runs of Chinese, apart (decoys), in other words and cases.
  std::string text() {
    static const std::vector<std::string> pieces = {
        "项目",          " 项目 ",   "，项目。", "开发项目的进度", "新项目",   "项",      "目",           "项很多目",
        "目项",          "我们今天", "讨论了",   "计划",           "进度",     "的",      "灯塔",         "海边的灯塔",
        "塔灯",          " Test ",   " test",    " contest ",      " testing", " TESTS ", " lighthouse ", " LightHouse",
        " light house ", " c++ ",    " 100% ",   " a_b ",          " axb ",    " \n",     "<p>",          "</p>",
        "项<b>目</b>",   " テスト ", "ＡＢ",     " İstanbul ",     " straße "};
    std::string out;
    for (std::size_t i = 0, n = 3 + pick(12); i < n; ++i) out += pieces[pick(pieces.size())];
    return out;
  }

  std::string time() { return fmt::format("2024-0{}-1{} 10:00:0{}", 1 + pick(3), pick(3), pick(3)); }

  void generate(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto conn = state->db.lock();
      ASSERT_TRUE((*conn)->execute("INSERT INTO notes (title, content, updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4)",
                                   pick(4) == 0 ? text() : std::string("note"), text(), time(), pick(10) == 0 ? 1 : 0));
    }
  }

  // Changes through the same statements' paths: content, title, time alone, trash, deletion for good.
  void churn() {
    auto conn = state->db.lock();
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE((*conn)->execute("UPDATE notes SET content = ?1, updated_at = ?2 WHERE id = ?3", text(), time(),
                                   static_cast<std::int64_t>(1 + pick(300))));
      ASSERT_TRUE((*conn)->execute("UPDATE notes SET updated_at = ?1 WHERE id = ?2", time(),
                                   static_cast<std::int64_t>(1 + pick(300))));
      ASSERT_TRUE((*conn)->execute("UPDATE notes SET title = ?1 WHERE id = ?2", text(),
                                   static_cast<std::int64_t>(1 + pick(300))));
      ASSERT_TRUE((*conn)->execute("UPDATE notes SET is_deleted = 1 - is_deleted WHERE id = ?1",
                                   static_cast<std::int64_t>(1 + pick(300))));
      ASSERT_TRUE((*conn)->execute("DELETE FROM notes WHERE id = ?1", static_cast<std::int64_t>(1 + pick(300))));
    }
  }

  std::vector<std::int64_t> brute_force(std::string_view query, std::int64_t limit) {
    auto conn = state->db.lock();
    std::vector<std::int64_t> out;
    std::string trimmed(unicode::trim(query));
    if (std::string match = fts_match_text(trimmed); !match.empty()) {
      auto stmt = (*conn)->prepare(
          "SELECT n.id FROM notes_fts fts JOIN notes n ON fts.rowid = n.id WHERE notes_fts MATCH ?1 AND "
          "n.is_deleted = 0 ORDER BY rank LIMIT ?2");
      if (stmt && stmt->bind_all(match, limit)) {
        if (auto ids = stmt->collect([](const sqlite::Row& r) { return r.get<std::int64_t>(0); })) out = *ids;
      }
    }
    auto notes = *(*conn)->query_list(
        "SELECT id, title, content, updated_at FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC, id DESC",
        [](const sqlite::Row& r) -> sqlite::Result<Stored> {
          return Stored{*r.get<std::int64_t>(0), chars(*r.get<std::string>(1)), chars(*r.get<std::string>(2)),
                        *r.get<std::string>(3)};
        });
    for (const auto& n : notes) {
      if (static_cast<std::int64_t>(out.size()) >= limit) break;
      if (std::find(out.begin(), out.end(), n.id) != out.end()) continue;
      bool all = true;
      for (auto word : unicode::split_whitespace(trimmed)) {
        std::u32string pattern = U"%" + chars(word) + U"%";
        all = all && (like(n.title, pattern) || like(n.content, pattern));
      }
      if (all) out.push_back(n.id);
    }
    return out;
  }

  std::vector<std::int64_t> searched(std::string_view query, std::int64_t limit) {
    auto hits = search_notes(state->db, query, static_cast<std::uint64_t>(limit));
    EXPECT_TRUE(hits) << query;
    std::vector<std::int64_t> ids;
    if (hits)
      for (const auto& h : *hits) ids.push_back(h.id);
    return ids;
  }

  void expect_every_answer(std::string_view when) {
    static const std::vector<std::string> queries = {
        "项目",    "开发项目", "发项目的", "项",     "目",         "项目 进度", "灯塔",  "海边的灯塔",
        "test",    "TEST",     "tes",      "st",     "lighthouse", "light",     "house", "c++",
        "+",       "0%",       "a_b",      "_",      "%",          "テスト",    "ＡＢ",  "straße",
        "stanbul", "<p>",      "项<b>",    "无此词", "tests 项目", "qqqq"};
    for (const auto& q : queries)
      for (std::int64_t limit : {3, 50, 200})
        EXPECT_EQ(searched(q, limit), brute_force(q, limit)) << when << ": " << q << " limit " << limit;
  }

  // Chat retrieval's notes through the index, beside those of reading every note; none through
  // the index while it is not complete.
  void expect_retrieval(std::string_view when, bool ready) {
    for (const char* question :
         {"项目的进度", "海边的灯塔 lighthouse", "contest testing", "开发项目 tests", "无此词"}) {
      const std::vector<std::string> terms = services::ai::search_terms(question).terms;
      services::ai::TermMatcher matcher(terms);
      HitCounter hits = [&](std::string_view title, std::string_view content) { return matcher.hits(title, content); };
      auto conn = state->db.lock();
      auto scanned = query_notes_by_hits(**conn, hits, 5);
      auto indexed = query_notes_by_pieces(**conn, terms, hits, 5);
      ASSERT_TRUE(scanned && indexed) << when << ": " << question;
      ASSERT_EQ(indexed->has_value(), ready) << when << ": " << question;
      if (!ready) continue;
      auto ids = [](const std::vector<RetrievalRow>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
      };
      EXPECT_EQ(ids(**indexed), ids(*scanned)) << when << ": " << question;
    }
  }

  void expect_ready_answers(std::string_view when) {
    ASSERT_TRUE(wait_for_search_index(state->db, 120s)) << when;
    expect_every_answer(when);
    expect_retrieval(when, true);
  }

  bool ready() {
    auto conn = state->db.lock();
    return search_index_ready(**conn);
  }

  void reopen() {
    state.reset();
    state = testing::make_state(dir.path());
  }

  // Closed, and the index's files removed: the next open builds it from nothing.
  void drop_index() {
    state.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(index_file().string() + suffix));
  }

  void TearDown() override { set_search_build_hooks({}); }

  fs::path index_file() const { return dir.path() / (std::string(kDatabaseFile) + std::string(kSearchIndexSuffix)); }
};

TEST_F(GeneratedLibrary, EveryAnswerIsWhatReadingEveryNoteGives) {
  generate(300);
  expect_ready_answers("generated");
  churn();
  generate(30);
  expect_ready_answers("changed");
}

// Many newer notes without the words before the few that hold them, a hundred or so to each
// day: the read from the newest goes past them all, and the answer is cut inside a day.
TEST_F(GeneratedLibrary, WordsOnlyInOlderNotesAreFoundPastManyNewerOnes) {
  generate(60);
  {
    auto conn = state->db.lock();
    auto tx = sqlite::Transaction::begin(**conn);
    ASSERT_TRUE(tx);
    for (int i = 0; i < 3000; ++i)
      ASSERT_TRUE((*conn)->execute("INSERT INTO notes (title, content, updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4)",
                                   "note", "lorem ipsum", fmt::format("2024-06-{:02} 10:00:00", 1 + i % 28),
                                   i % 9 == 0 ? 1 : 0));
    ASSERT_TRUE(tx->commit());
  }
  expect_ready_answers("behind newer notes");
}

// A note's new time moves it in the index's order: to the newest, back into the past, to a time
// of another form (which has no place in that order), into one day with many others, onto the key
// another note holds there; a note brought back from the trash keeps its place.
TEST_F(GeneratedLibrary, NotesAreFoundInTheirPlaceWhateverTheirTimeBecomes) {
  generate(300);
  // Its id and note 1's differ only above the bits that tell the notes of one day apart.
  exec(
      "INSERT INTO notes (id, title, content, updated_at) VALUES "
      "(16777217, 'note', '开发项目的进度 lighthouse', '2024-02-11 10:00:01')");
  expect_ready_answers("generated");
  struct {
    const char* what;
    const char* sql;
  } moves[] = {
      {"to the newest", "UPDATE notes SET updated_at = '2031-01-01 00:00:00' WHERE id % 5 = 0"},
      {"back into the past", "UPDATE notes SET updated_at = '2001-01-01 00:00:00' WHERE id % 7 = 0"},
      {"to times of other forms",
       "UPDATE notes SET updated_at = CASE id % 4 WHEN 0 THEN '2024-02-11T10:00:00' WHEN 1 THEN '2024-13-01 00:00:00' "
       "WHEN 2 THEN '2024-02-11 10:00:00.5' ELSE '' END WHERE id % 3 = 0"},
      {"into one day", "UPDATE notes SET updated_at = '2024-02-11 10:00:01' WHERE id % 2 = 1"},
      {"back to the usual form",
       "UPDATE notes SET updated_at = '2024-03-1' || (id % 3) || ' 10:00:0' || (id % 2) WHERE id % 3 = 0"},
      {"into the trash", "UPDATE notes SET is_deleted = 1 WHERE id % 4 = 1"},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.what);
    exec(move.sql);
    expect_ready_answers(move.what);
  }
  for (std::int64_t id = 1; id <= 300; id += 8) ASSERT_TRUE(restore_note(state->db, id)) << id;
  expect_ready_answers("restored");
  reopen();
  expect_ready_answers("reopened");
}

// An index file of the earlier format, whose stamps agree with every note, is built anew.
TEST_F(GeneratedLibrary, AnIndexOfAnEarlierFormatIsBuiltAnew) {
  generate(120);
  ASSERT_TRUE(wait_for_search_index(state->db, 120s));
  state.reset();
  {
    auto index = sqlite::Connection::open(index_file());
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->execute("ATTACH DATABASE ?1 AS library", (dir.path() / kDatabaseFile).string()));
    ASSERT_TRUE(
        index->execute_batch("INSERT INTO note_pieces(note_pieces) VALUES ('delete-all'); DROP TABLE note_stamps; "
                             "CREATE TABLE note_stamps (id INTEGER PRIMARY KEY, updated_at TEXT, words INTEGER); "
                             "CREATE INDEX idx_note_stamps_order ON note_stamps(updated_at DESC, id DESC); "
                             "INSERT INTO note_stamps SELECT id, updated_at, word_count FROM library.notes; "
                             "UPDATE index_state SET format = 2, complete = 1"));
  }
  reopen();
  expect_ready_answers("earlier format");
  churn();
  expect_ready_answers("changed");
}

TEST_F(GeneratedLibrary, TheIndexIsRebuiltWhenMissingStaleOrForAnotherFile) {
  generate(120);
  {
    SCOPED_TRACE("missing");
    state.reset();
    ASSERT_TRUE(fs::exists(index_file()));
    fs::remove(index_file());
    reopen();
    expect_ready_answers("missing");
  }
  {
    SCOPED_TRACE("changed by another program while closed");
    state.reset();
    auto other = sqlite::Connection::open(dir.path() / kDatabaseFile);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_batch(
        "UPDATE notes SET content = '开发项目的进度 lighthouse', updated_at = '2030-01-01 00:00:00' "
        "WHERE id % 3 = 0; DELETE FROM notes WHERE id % 7 = 0"));
    other->close();
    reopen();
    expect_ready_answers("stale");
  }
  {
    SCOPED_TRACE("another file put in its place, notes of the same times and lengths");
    state.reset();
    const fs::path copy = dir.path() / "copy.db";
    {
      auto source = sqlite::Connection::open(dir.path() / kDatabaseFile);
      ASSERT_TRUE(source);
      ASSERT_TRUE(source->execute("VACUUM INTO ?1", copy.string()));
    }
    {
      auto replaced = sqlite::Connection::open(copy);
      ASSERT_TRUE(replaced);
      // Same length, same word count, same time: only the file tells the two apart.
      ASSERT_TRUE(replaced->execute_batch("UPDATE notes SET content = replace(content, '项目', '灯塔')"));
    }
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(dir.path() / (std::string(kDatabaseFile) + suffix));
    fs::rename(copy, dir.path() / kDatabaseFile);
    reopen();
    expect_ready_answers("replaced");
  }
}

TEST_F(GeneratedLibrary, TheIndexIsNoPartOfTheLibraryFile) {
  generate(20);
  const fs::path copy = dir.path() / "snapshot.db";
  exec(fmt::format("VACUUM INTO '{}'", copy.string()));
  for (const fs::path& file : {dir.path() / kDatabaseFile, copy}) {
    auto conn = sqlite::Connection::open(file);
    ASSERT_TRUE(conn);
    auto names = *conn->query_list("SELECT name FROM sqlite_schema WHERE name LIKE '%piece%' OR name LIKE '%stamp%'",
                                   [](const sqlite::Row& r) { return r.get<std::string>(0); });
    EXPECT_EQ(names, std::vector<std::string>{}) << file;
  }
  // Without the index the same answers come from reading every note.
  exec("DETACH DATABASE search");
  expect_every_answer("detached");
}

// The build paused after its first batch: nothing trusts the index, answers come from reading the
// notes, and notes written meanwhile (built and not yet built, changed, trashed, deleted, new)
// are all in the index once it is complete.
TEST_F(GeneratedLibrary, AnswersAreWholeBeforeDuringAndAfterTheBuild) {
  generate(300);
  drop_index();
  std::mutex m;
  std::condition_variable cv;
  bool paused = false, go_on = false;
  set_search_build_hooks({16, [&](std::int64_t built) {
                            std::unique_lock lock(m);
                            if (paused) return;
                            EXPECT_EQ(built, 16);
                            paused = true;
                            cv.notify_all();
                            cv.wait(lock, [&] { return go_on; });
                          }});
  reopen();
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return paused; }));
  }
  EXPECT_FALSE(ready());
  expect_every_answer("during the build");
  expect_retrieval("during the build", false);
  churn();
  generate(30);
  expect_every_answer("changed during the build");
  expect_retrieval("changed during the build", false);
  {
    std::lock_guard lock(m);
    go_on = true;
  }
  cv.notify_all();
  expect_ready_answers("after the build");
  churn();
  expect_ready_answers("changed after the build");
  // Checked again at the next open, the index is found whole and is not built anew.
  std::atomic<int> batches = 0;
  set_search_build_hooks({16, [&](std::int64_t) { ++batches; }});
  reopen();
  expect_ready_answers("reopened");
  EXPECT_EQ(batches, 0);
}

// A process killed in the middle of the build leaves an index that says it is incomplete; the next
// open goes on from the notes already indexed and answers as reading every note does.
TEST_F(GeneratedLibrary, ABuildKilledHalfWayIsNeverTrustedAndGoesOn) {
  generate(300);
  drop_index();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    set_search_build_hooks({16, [](std::int64_t built) {
                              if (built >= 48) ::raise(SIGKILL);
                            }});
    auto killed = testing::make_state(dir.path());
    std::this_thread::sleep_for(120s);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  {
    auto index = sqlite::Connection::open(index_file(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(index);
    EXPECT_EQ(*index->query_row("SELECT complete FROM index_state", [](const sqlite::Row& r) { return r.get<int>(0); }),
              0);
    EXPECT_EQ(*index->query_row("SELECT COUNT(*) FROM note_stamps", [](const sqlite::Row& r) { return r.get<int>(0); }),
              48);
  }
  std::atomic<std::int64_t> built_now = 0;
  set_search_build_hooks({16, [&](std::int64_t built) { built_now = built; }});
  state = testing::make_state(dir.path());
  expect_every_answer("after the kill");
  expect_ready_answers("built after the kill");
  auto conn = state->db.lock();
  auto notes =
      *(*conn)->query_row("SELECT COUNT(*) FROM notes", [](const sqlite::Row& r) { return r.get<std::int64_t>(0); });
  EXPECT_EQ(built_now, notes - 48);  // only the notes that had no stamp
}

// The database an import checks and migrates before it replaces the library's gets no index.
TEST_F(GeneratedLibrary, AStagedDatabaseGetsNoIndex) {
  generate(20);
  const fs::path staged = dir.path() / "staged";
  fs::create_directory(staged);
  exec(fmt::format("VACUUM INTO '{}'", (staged / kDatabaseFile).string()));
  auto conn = open_app_database(staged, SearchIndex::Skip);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(search_index_ready(*conn));
  EXPECT_FALSE(fs::exists(staged / (std::string(kDatabaseFile) + std::string(kSearchIndexSuffix))));
}

TEST(SearchPieces, WordsBecomeThePhraseOfTheirPieces) {
  struct {
    std::string text, pieces;
  } texts[] = {
      {"开发项目", "开发 发项 项目 目"},
      {"Test c++", "tes est st t c\xee\x80\xab\xee\x80\xab \xee\x80\xab\xee\x80\xab \xee\x80\xab"},
      {"  a\tb\n", "a b"},
      {"", ""},
  };
  for (const auto& t : texts) EXPECT_EQ(search_pieces(t.text), t.pieces) << t.text;
  struct {
    std::vector<std::string_view> words;
    std::string match;
  } queries[] = {
      {{"项目"}, "\"项目\""}, {{"开发项目"}, "\"开发 发项 项目\""},
      {{"项"}, "\"项\" *"},   {{"TEST", "test"}, "\"tes est\""},
      {{"st"}, "\"st\" *"},   {{"1_0%x", "%"}, "\"1\" * AND \"0\" * AND \"x\" *"},
      {{"%", "_"}, ""},
  };
  for (const auto& q : queries) EXPECT_EQ(search_pieces_match(q.words), q.match) << q.match;
}

// Times in their text's order get days in the same order, the same only for the same day; a text
// of another form gets none.
TEST(SearchOrder, DaysGrowAsTheTimesText) {
  const char* ordered[] = {"0000-01-01 00:00:00", "1999-12-31 23:59:59",   "2024-02-11",
                           "2024-02-11 10:00:00", "2024-02-11 10:00:00.5", "2024-02-11T09:00:00",
                           "2024-02-12 00:00:00", "2024-02-31 00:00:00",   "2024-03-01 00:00:00",
                           "2024-12-31 23:59:59", "2025-01-01 00:00:00",   "9999-12-31 23:59:59"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = search_order_day(ordered[i]), b = search_order_day(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    const bool same_day = std::string_view(ordered[i]).substr(0, 10) == std::string_view(ordered[i + 1]).substr(0, 10);
    EXPECT_EQ(*a == *b, same_day) << ordered[i];
    EXPECT_LE(*a, *b) << ordered[i];
  }
  for (const char* other : {"", "2024-02-1", "2024-2-11 10:00:00", "2024/02/11", "2024-13-01 00:00:00",
                            "2024-00-01 00:00:00", "2024-02-00 00:00:00", "2024-02-32 00:00:00", "+024-02-11"})
    EXPECT_EQ(search_order_day(other), std::nullopt) << other;
}

}  // namespace
}  // namespace lorewell::database
