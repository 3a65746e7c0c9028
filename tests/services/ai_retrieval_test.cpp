// Note retrieval for chat: keywords without a segmenter, the fallback patterns, every keyword of
// a long question searched, the term matcher against SQLite's LIKE, and the two queries over a real library.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "database/ai.hpp"
#include "database/search_index.hpp"
#include "services/ai_retrieval.hpp"
#include "services/ai_terms.hpp"
#include "services/sync.hpp"
#include "support/app_fixture.hpp"

namespace lorewell::services::ai {
namespace {

using Words = std::vector<std::string>;

TEST(AiKeywords, ExtractKeywords) {
  struct {
    const char* question;
    Words keywords;
  } cases[] = {
      {"cache 的所有权是什么", {"cache", "的所", "所有", "有权", "权是", "是什"}},
      {"什么？", {}},
      {"！？ ,. ", {}},
      {"，猫。", {"猫"}},
      {"，的。", {}},
      {"Rust rust Rust", {"Rust", "rust"}},
      {"my_var = 3", {"my_var", "3"}},
      {"한국어 문장", {"한국어", "문장"}},
      {"Привет, café", {"Привет", "café"}},
      {"abc学习xyz", {"abc", "学习", "xyz"}},
      {"ひらがなカタ", {"ひら", "らが", "がな", "なカ", "カタ"}},
      {"\xF0\xA0\x80\x80字", {"\xF0\xA0\x80\x80", "字"}},  // beyond U+FFFF: a word character, not CJK
      {"如何写笔记", {"何写", "写笔", "笔记"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_keywords(c.question), c.keywords) << c.question;
}

TEST(AiKeywords, FallbackPatterns) {
  struct {
    const char* question;
    Words patterns;
  } cases[] = {
      {"什么？", {"%什么%"}},
      {"，的。", {"%的%"}},
      {"a_bc 的 的", {"%bc%", "%的%", "%的%"}},
      {"x y z", {}},
  };
  for (const auto& c : cases) {
    LikePatterns patterns(c.question);
    Words got;
    while (auto p = patterns.next_like_pattern()) got.push_back(*p);
    EXPECT_EQ(got, c.patterns) << c.question;
  }
}

TEST(AiKeywords, ReferencesText) {
  EXPECT_EQ(references_text({12, 7}), "[12,7]");
  EXPECT_EQ(references_text({}), std::nullopt);
}

class AiRetrieval : public testing::AppFixture {
 protected:
  void note(std::int64_t id, std::string_view title, std::string_view content,
            std::string_view updated = "2025-01-01 00:00:00", int deleted = 0) {
    auto conn = state->db.lock();
    auto r =
        (*conn)->execute("INSERT INTO notes (id, title, content, updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5)",
                         id, title, content, updated, deleted);
    ASSERT_TRUE(r) << r.error().message;
  }
  RetrievedNotes retrieve(std::string_view question) {
    auto conn = state->db.lock();
    auto r = retrieve_notes(**conn, question);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : RetrievedNotes{};
  }
};

TEST_F(AiRetrieval, RanksByHitsThenByRecency) {
  note(1, "Rust 所有权", "讲解 cache", "2025-01-01 00:00:01");
  note(2, "只有 cache", "", "2025-01-03 00:00:00");
  note(3, "所有权与借用", "cache 的所有权规则", "2025-01-02 00:00:00");
  note(4, "无关", "天气", "2025-01-04 00:00:00");
  note(5, "所有权 cache", "回收站里的", "2025-01-05 00:00:00", 1);
  auto found = retrieve("cache 的所有权是什么");
  EXPECT_EQ(found.note_ids, (std::vector<std::int64_t>{3, 1, 2}));
}

TEST_F(AiRetrieval, FullTextTopsUpWithoutDuplicates) {
  note(1, "a", "lighthouse keeper", "2025-01-01 00:00:01");
  note(2, "b", "the lighthouses", "2025-01-01 00:00:02");
  note(3, "c", "Lighthouse", "2025-01-01 00:00:03");
  auto found = retrieve("lighthouse");
  EXPECT_EQ(found.note_ids, (std::vector<std::int64_t>{3, 2, 1}));
}

TEST_F(AiRetrieval, FullTextAddsNotesTheSubstringQueryMisses) {
  // Diacritics are folded by the index, not by LIKE.
  note(1, "café notes", "", "2025-01-01 00:00:01");
  note(2, "cafe", "plain", "2025-01-01 00:00:02");
  auto found = retrieve("cafe");
  EXPECT_EQ(found.note_ids, (std::vector<std::int64_t>{2, 1}));
}

TEST_F(AiRetrieval, AtMostFiveAndNoFullTextWhenFull) {
  for (int i = 1; i <= 7; ++i) note(i, "topic " + std::to_string(i), "", fmt::format("2025-01-01 00:00:0{}", i));
  auto found = retrieve("topic");
  EXPECT_EQ(found.note_ids, (std::vector<std::int64_t>{7, 6, 5, 4, 3}));
}

TEST_F(AiRetrieval, ContextTextAndExcerpts) {
  std::string long_text;
  for (int i = 0; i < 800; ++i) long_text += i % 2 ? "字" : "<b>x</b>";
  note(1, "<i>标题</i>", "<p>Hello 检索</p>", "2025-01-01 00:00:02");
  note(2, "长文 检索", long_text, "2025-01-01 00:00:01");
  auto found = retrieve("检索");
  std::string excerpt;
  for (int i = 0; i < 250; ++i) excerpt += "x字";
  EXPECT_EQ(found.context_text,
            "以下是通过关键词检索到的笔记内容（可能相关，也可能无关）：\n\n"
            "---\n标题: <i>标题</i>\n内容: Hello 检索\n\n"
            "---\n标题: 长文 检索\n内容: " +
                excerpt + "\n\n");
  EXPECT_EQ(found.note_ids, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(AiRetrieval, NothingToSearchOrNothingFound) {
  note(1, "什么都有", "");
  EXPECT_EQ(retrieve("？！ ").context_text, "");
  EXPECT_TRUE(retrieve("？！ ").note_ids.empty());
  EXPECT_TRUE(retrieve("absent").note_ids.empty());
  // A stop word alone falls back to its own pattern.
  EXPECT_EQ(retrieve("什么？").note_ids, std::vector<std::int64_t>{1});
}

TEST_F(AiRetrieval, UnderscoreMatchesAnyCharacterAndIndexSyntaxIsInert) {
  note(1, "myXvar", "");
  note(2, "say \"hi\"", "");
  EXPECT_EQ(retrieve("my_var").note_ids, std::vector<std::int64_t>{1});
  EXPECT_EQ(retrieve("\"hi\" OR NEAR(").note_ids, std::vector<std::int64_t>{2});
}

TEST_F(AiRetrieval, NotesThatCannotBeReadAreSkipped) {
  // Invalid UTF-8 fails the read: the note is left out however many terms it holds.
  note(1, "lighthouse keeper", "\xFF\xFE lighthouse keeper", "2025-01-01 00:00:03");
  note(2, "lighthouse", "", "2025-01-01 00:00:01");
  note(3, "\xC3", "lighthouse", "2025-01-01 00:00:02");
  note(4, "keeper", "lighthouse", "2025-01-01 00:00:00");
  EXPECT_EQ(retrieve("lighthouse keeper").note_ids, (std::vector<std::int64_t>{4, 2}));
}

TEST_F(AiRetrieval, LongQuestionsSearchEveryKeyword) {
  // 2,000 distinct words, 8,000 characters and more: the last words count as much as the first.
  std::string question;
  for (int i = 0; i < 2000; ++i) question += fmt::format("w{:04} ", i);
  note(1, "w0000", "", "2025-01-01 00:00:01");
  note(2, "w0015 w0014", "", "2025-01-01 00:00:02");
  note(3, "w1997 w1998 w1999", "", "2025-01-01 00:00:03");
  EXPECT_EQ(retrieve(question).note_ids, (std::vector<std::int64_t>{3, 2, 1}));

  SearchTerms terms = search_terms(question);
  ASSERT_EQ(terms.terms.size(), 2000u);
  EXPECT_EQ(terms.terms.front(), "w0000");
  EXPECT_EQ(terms.terms.back(), "w1999");
  EXPECT_TRUE(terms.keywords);

  // Fallback pieces are all kept too, duplicates included.
  std::string stops;
  for (int i = 0; i < 40; ++i) stops += "什么，";
  terms = search_terms(stops);
  EXPECT_EQ(terms.terms, Words(40, "什么"));
  EXPECT_FALSE(terms.keywords);
}

// Long questions whose subject comes last, in a library where other notes share many of their
// first words: the note about the subject is among the five, through the main connection and
// through the chat's own connections, with and without the substring index.
TEST_F(AiRetrieval, LongQuestionsFindTheirSubject) {
  struct {
    std::string question, answer;
    std::vector<std::string> decoys;
  } cases[] = {
      {"我记得好像有一期周刊提到过一个很新奇的保险产品，上下班遇到大雨就赔钱，是哪一期？",
       "通勤险：上下班路上遇到大雨就赔钱的保险产品，第 87 期",
       {"我记得好像有一期周刊提到过", "好像有一期周刊很新奇", "周刊提到过一个很新奇的想法", "记得好像提到过这个",
        "有一期周刊提到过", "我记得有一期很新奇"}},
      {"上个月读过一篇讲怎么用番茄工作法提高效率的文章，里面推荐的那个计时软件叫什么名字？",
       "推荐的计时软件叫 Forest，名字好记，配合番茄工作法用",
       {"上个月读过一篇讲番茄炒蛋的文章", "番茄的用法：上个月读过", "一篇讲提高效率的文章", "上个月读过一篇讲工作的",
        "番茄工作法提高效率", "读过一篇讲番茄种植的"}},
      {"去年冬天去日本北海道旅行的时候住过一家温泉旅馆，老板送了我们自制的果酱，那家旅馆在哪个小镇？",
       "那家温泉旅馆在定山溪小镇，老板送了我们自制的果酱",
       {"去年冬天去日本北海道旅行", "北海道旅行的时候", "日本北海道旅行攻略：冬天去", "去年冬天的时候住过",
        "冬天去日本旅行的时候", "北海道的冬天"}},
      {"I remember reading a blog post last spring about how to configure the reverse proxy so that websocket "
       "connections stop dropping after sixty seconds, which setting was it?",
       "Websocket connections dropping after sixty seconds: raise the read timeout setting",
       {"I remember reading a blog post last spring", "a blog post about how to configure the reverse proxy",
        "reading about how to configure a proxy", "last spring I was reading a blog", "remember the reverse proxy post",
        "how to configure spring so that it works"}},
  };
  std::int64_t id = 0;
  std::vector<std::int64_t> answers;
  for (const auto& c : cases) {
    for (const auto& d : c.decoys) note(++id, d, d + "。", fmt::format("2025-02-01 00:00:{:02}", id));
    note(++id, c.answer, c.answer, "2025-01-01 00:00:00");
    answers.push_back(id);
  }
  auto check = [&](std::string_view road) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      auto has = [&](const std::vector<std::int64_t>& ids) {
        return std::find(ids.begin(), ids.end(), answers[i]) != ids.end();
      };
      EXPECT_TRUE(has(retrieve(cases[i].question).note_ids)) << road << ": " << cases[i].question;
      auto chat = retrieve_for_chat(*state, cases[i].question, 2);
      ASSERT_TRUE(chat);
      EXPECT_TRUE(has(chat->note_ids)) << road << ", chat's connections: " << cases[i].question;
    }
  };
  ASSERT_TRUE(database::wait_for_search_index(state->db, std::chrono::minutes(2)));
  check("index");
  state.reset();
  std::filesystem::remove(dir.path() / "app.db-search");
  std::filesystem::create_directory(dir.path() / "app.db-search");  // no index can be made there
  state = testing::make_state(dir.path());
  check("scan");
}

// The chat's retrieval runs on a connection of its own: it completes while another command holds
// the main connection, and sees what that connection committed.
TEST_F(AiRetrieval, ChatRetrievalNeverWaitsForTheMainConnection) {
  note(1, "灯塔", "");
  auto held = state->db.lock();
  ASSERT_TRUE(held);
  auto found = std::async(std::launch::async, [&] { return retrieve_for_chat(*state, "灯塔"); });
  ASSERT_EQ(found.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = found.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->note_ids, std::vector<std::int64_t>{1});
}

// A library swapped in for the live file (as an import does) is what the chat reads next, not
// the file its readers had open: the same device, another file.
TEST_F(AiRetrieval, ChatRetrievalReadsTheLibraryThatReplacedTheFile) {
  note(1, "灯塔", "");
  const auto next = state->data_dir / "next.db";
  {
    auto conn = state->db.lock();
    ASSERT_TRUE((*conn)->execute_batch(fmt::format("VACUUM INTO '{}'", next.string())));
    ASSERT_TRUE((*conn)->execute_batch("DELETE FROM notes WHERE id = 1"));
  }
  note(2, "灯塔", "");
  auto before = retrieve_for_chat(*state, "灯塔");
  ASSERT_TRUE(before) << before.error().text();
  ASSERT_EQ(before->note_ids, std::vector<std::int64_t>{2});
  ASSERT_TRUE(services::sync::replace_live_database(state->db, state->data_dir / database::kDatabaseFile, next,
                                                    state->data_dir / "app.db.backup"));
  auto after = retrieve_for_chat(*state, "灯塔");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->note_ids, std::vector<std::int64_t>{1});
}

// Scanned in parts at once, the notes give the same rows in the same order as one pass: ties of
// hits and time included, every note in exactly one part however the ids are cut, more parts
// than notes, and a library with no notes.
TEST_F(AiRetrieval, PartsScannedAtOnceGiveTheRowsOfOnePass) {
  for (std::size_t parts : {2, 3, 7}) EXPECT_TRUE(retrieve_for_chat(*state, "keeper", parts)->note_ids.empty());
  auto each_alone = [&](std::initializer_list<std::size_t> cuts) {
    auto reader = state->retrieval_db.lock();
    ASSERT_TRUE(reader);
    std::vector<std::pair<std::int64_t, std::string>> live;
    {
      auto conn = state->db.lock();
      auto stmt = (*conn)->prepare("SELECT id, title FROM notes WHERE is_deleted = 0");
      while (stmt->step().value_or(false))
        live.emplace_back(*stmt->row().get<std::int64_t>(0), *stmt->row().get<std::string>(1));
    }
    for (std::size_t parts : cuts) {
      auto conns = database::retrieval_connections(**reader, state->data_dir, parts);
      ASSERT_EQ(conns.size(), parts);
      for (const auto& [id, title] : live) {
        auto rows = database::query_notes_by_hits(
            conns, [&](std::string_view t, std::string_view) { return t == title ? 1 : 0; }, 5);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u) << title << " in " << parts << " parts";
        EXPECT_EQ(rows->front().id, id) << title << " in " << parts << " parts";
      }
    }
  };
  for (int i = 1; i <= 3; ++i) note(i, fmt::format("n{}", i), "");
  each_alone({2, 7});

  const char* words[] = {"lighthouse", "keeper", "灯塔", "故事", "cache", "所有权"};
  for (int i = 4; i <= 60; ++i) {
    std::string text;
    for (int w = 0; w < 6; ++w)
      if ((i * 7 + w * 3) % (w + 2) == 0) text += std::string(words[w]) + " ";
    // Three times shared by many notes; some notes in the trash.
    note(i, fmt::format("n{}", i), text, fmt::format("2025-01-0{} 00:00:00", 1 + i % 3), i % 11 == 0 ? 1 : 0);
  }
  each_alone({2, 3, 4, 7});
  for (const char* q : {"lighthouse keeper", "灯塔 故事", "keeper", "qxzv", "cache 的所有权"}) {
    auto one = retrieve(q);
    for (std::size_t parts : {1, 2, 3, 4, 7}) {
      auto r = retrieve_for_chat(*state, q, parts);
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->note_ids, one.note_ids) << q << " in " << parts << " parts";
      EXPECT_EQ(r->context_text, one.context_text) << q << " in " << parts << " parts";
    }
  }
}

// The matcher against SQLite's own LIKE, the terms set at every offset around the blocks of the
// one pass (and of the per-term scan), alone and many in one matcher, so that buckets are shared.
TEST(AiTermMatcher, FindsWhatLikeFinds) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  auto like = [&](const std::string& text, const std::string& term) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT ?1 LIKE '%' || ?2 || '%'", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, term.data(), static_cast<int>(term.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    bool found = sqlite3_column_int(stmt, 0) != 0;
    sqlite3_finalize(stmt);
    return found;
  };
  struct Case {
    std::string planted;  // set into the filler
    std::vector<std::string> terms;
  };
  std::vector<Case> cases = {
      {"Cache", {"cache", "CACHE", "cachE", "caches", "ache", "C"}},
      {"灯塔", {"灯塔", "灯", "塔", "灯塔灯", "塔灯"}},
      {"Привет", {"Привет", "привет", "ПРИВЕТ"}},  // LIKE folds ASCII only
      {"café", {"café", "CAFÉ", "cafe", "CAF"}},
      {"my字var", {"my_var", "my__var", "_var", "my_", "字_ar"}},
      {"myXvar", {"my_var", "_yxv", "myxvar"}},
      {"a@b", {"a`b", "A@B"}},  // "@" and "`" differ by the case bit but are no letters
  };
  // All of them in one matcher: several terms to a bucket, short ones and wildcards among them.
  Case many{"Cache灯塔myXvar a@b", {}};
  for (const auto& c : cases) many.terms.insert(many.terms.end(), c.terms.begin(), c.terms.end());
  many.terms.insert(many.terms.end(), {"文字", "plain", "re w", "字符串 m", "x", "塔m", "rds 平"});
  cases.push_back(many);

  const std::string filler = "平文 plain text 中文字符串 more words ";
  for (auto scan : {TermMatcher::Scan::OnePass, TermMatcher::Scan::PerTerm}) {
    for (const auto& c : cases) {
      TermMatcher matcher(c.terms, scan);
      auto check = [&](const std::string& text, const std::string& where) {
        std::uint64_t found = matcher.found(text);
        for (std::size_t i = 0; i < c.terms.size(); ++i) {
          bool expected = like(text, c.terms[i]);
          EXPECT_EQ((found >> i) & 1, expected ? 1u : 0u) << where << ", term " << c.terms[i];
          EXPECT_EQ(matcher.contains(text, i), expected) << where << ", term " << c.terms[i];
        }
      };
      for (std::size_t at = 0; at <= 150; ++at) {
        std::string text = filler + filler + filler + filler;
        // A multi-byte character is never split: the term goes before the character at `at`.
        std::size_t pos = std::min(at, text.size());
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
        text.insert(pos, c.planted);
        for (const std::string& cut : {text, text.substr(0, pos + c.planted.size())})
          check(cut, fmt::format("{} at {} of {}", c.planted, pos, cut.size()));
      }
      check(c.planted, c.planted);
      check("", "empty text");
    }
  }

  // Terms already known are not looked for again and stay set; the count is over title and content.
  TermMatcher two({"灯塔", "cache"});
  EXPECT_EQ(two.found("cache", 1), 3u);
  EXPECT_EQ(two.found("nothing", 2), 2u);
  EXPECT_EQ(two.hits("灯塔", "a CACHE"), 2);
  EXPECT_EQ(two.hits("灯塔 cache", "灯塔"), 2);
  EXPECT_EQ(two.hits("x", "灯 塔"), 0);

  // Past the terms of one pass, the others are still counted.
  std::vector<std::string> terms;
  for (int i = 0; i < 70; ++i) terms.push_back(fmt::format("w{:02}x", i));
  TermMatcher seventy(terms);
  EXPECT_EQ(seventy.hits("w00x w63x", "w64x w69x w70x"), 4);
  sqlite3_close(db);
}

}  // namespace
}  // namespace lorewell::services::ai
