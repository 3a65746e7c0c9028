/*
 * Fills an SQLite database with pseudo-random notes, folders, tags, links and tasks, and keeps
 * finished results on disk for reuse. write_library seeds one Rng and shares it through Text with
 * the write_ functions, so an added or removed draw shifts the rows that follow it. Folders and
 * tags go in first because notes refer to their ids, and links and tasks come after the notes for
 * the same reason. cached_library builds in a temporary directory and renames it when complete;
 * ScratchLibrary copies the cached files for benchmarks that write.
 */
#include "support/generated_library.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "database/schema.hpp"
#include "util/sqlite.hpp"
#include "util/unicode.hpp"

namespace lorewell::bench {

namespace fs = std::filesystem;

namespace {

// Bump when the generated rows change, so that stale caches are not reused.
constexpr int kGeneratorVersion = 3;

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state only steps by a constant; the mixing below works on a copy. Unsigned overflow
    // wraps by definition in C++, which the additions and multiplications rely on.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  // Uniform in [lo, hi].
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
  // largest result is therefore just under 1, never 1 itself, which keeps skewed() below n.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  // Skewed towards small indexes, as word frequencies are.
  std::uint64_t skewed(std::uint64_t n) {
    // Raising a value from [0, 1) to 2.5 pulls it towards 0: with n = 3000, a draw of 0.5 gives
    // 0.177 and index 530, so half of the draws fall in the first 18%. For n = 0 the result is 0,
    // which is no valid index, so callers must not pass the size of an empty list.
    return static_cast<std::uint64_t>(static_cast<double>(n) * std::pow(unit(), 2.5));
  }

 private:
  std::uint64_t state_;
};

// Common characters; 灯 and 塔 are left out so that the planted fragment only occurs where planted.
constexpr std::string_view kHanzi =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行"
    "学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然"
    "前"
    "外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系"
    "军"
    "很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计"
    "别"
    "她手角期根论运农指几九区强放决西被干做必战先回则任取据处理府研质信记笔项目会议读书周报计划整理思考总结学习工作生活"
    "旅";

// The first mark is listed twice, so it takes half of the draws and the other two a quarter each.
constexpr std::string_view kPunctuation[] = {"，", "，", "、", "；"};

// Order matters: skewed() prefers early entries, so the words at the front turn up most. Entries
// must be lower-case ASCII, because english_sentence() capitalises by arithmetic, and must not
// include the planted word. Any edit here changes the generated rows.
constexpr std::string_view kEnglish[] = {
    "the",      "of",      "and",     "to",       "in",       "is",       "that",     "for",      "it",
    "with",     "as",      "on",      "be",       "at",       "by",       "this",     "from",     "or",
    "have",     "an",      "they",    "which",    "one",      "you",      "were",     "all",      "we",
    "when",     "there",   "can",     "more",     "if",       "about",    "some",     "into",     "time",
    "note",     "project", "meeting", "review",   "design",   "release",  "plan",     "draft",    "summary",
    "reading",  "book",    "chapter", "idea",     "research", "data",     "model",    "search",   "index",
    "folder",   "archive", "weekly",  "report",   "budget",   "travel",   "recipe",   "garden",   "music",
    "history",  "science", "network", "server",   "client",   "database", "schema",   "query",    "cache",
    "memory",   "thread",  "process", "kernel",   "window",   "editor",   "markdown", "table",    "list",
    "question", "answer",  "problem", "solution", "method",   "result",   "figure",   "example",  "review",
    "morning",  "evening", "river",   "mountain", "forest",   "ocean",    "island",   "city",     "village",
    "coffee",   "tea",     "bread",   "winter",   "summer",   "autumn",   "spring",   "language", "grammar",
    "letter",   "story",   "poem",    "journal",  "diary",    "calendar", "task",     "deadline", "priority",
    "customer", "product", "market",  "strategy", "contract", "invoice",  "office",   "team",     "family",
};

constexpr std::string_view kConsonants = "bcdfghjklmnprstvw";
constexpr std::string_view kVowels = "aeiou";

constexpr std::string_view kColors[] = {"#f5222d", "#fa8c16", "#fadb14", "#52c41a", "#1677ff", "#722ed1", "#eb2f96"};

// Builds all text on top of the caller's Rng, which it holds by reference: a copy would replay the
// same numbers instead of advancing the shared sequence. The Rng must outlive this object.
struct Text {
  Rng& rng;
  std::vector<std::string_view> hanzi;  // one character each
  std::vector<std::string> vocabulary;  // real words first, then made-up ones

  explicit Text(Rng& r) : rng(r) {
    std::size_t pos = 0;
    // next_code_point moves pos past one character, and the bytes from start to pos become one
    // entry. A three-byte character at 0 moves pos to 3 and yields substr(0, 3). The views point
    // into kHanzi, which has static storage, so they stay valid.
    while (pos < kHanzi.size()) {
      std::size_t start = pos;
      unicode::next_code_point(kHanzi, pos);
      hanzi.push_back(kHanzi.substr(start, pos - start));
    }
    for (auto w : kEnglish) vocabulary.emplace_back(w);
    // Made-up words from consonant-vowel syllables: never q, x or z, so never the missing word.
    Rng words(0xC0FFEE);
    // These draws come from a generator with its own fixed seed, so the vocabulary is the same
    // whatever the spec's seed, and the shared generator has not moved when the first row is
    // written.
    while (vocabulary.size() < 3000) {
      std::string w;
      // Two to four syllables of two letters give 4 to 8 letters, and the optional closing
      // consonant makes at most 9. Consonants never stand side by side, so the planted word cannot
      // arise here by chance. Duplicate words are not filtered out.
      for (std::uint64_t s = 0, n = words.between(2, 4); s < n; ++s) {
        w += kConsonants[words.below(kConsonants.size())];
        w += kVowels[words.below(kVowels.size())];
      }
      if (words.chance(0.3)) w += kConsonants[words.below(kConsonants.size())];
      vocabulary.push_back(std::move(w));
    }
  }

  // The 126 real words fill the first 4.2% of the 3000 entries, but with the skew about 28% of the
  // draws land on them. The reference stays valid because the vocabulary does not change after
  // construction.
  const std::string& word() { return vocabulary[rng.skewed(vocabulary.size())]; }

  // Both limits are inclusive. Nothing is put between the characters, so the run is one unbroken
  // stretch; chinese_sentence() depends on that to hide the planted fragment.
  void append_hanzi_run(std::string& out, std::uint64_t lo, std::uint64_t hi) {
    for (std::uint64_t i = 0, n = rng.between(lo, hi); i < n; ++i) out += hanzi[rng.skewed(hanzi.size())];
  }

  void english_sentence(std::string& out, bool plant) {
    std::uint64_t n = rng.between(6, 14);
    // Without planting, the position is n, an index that the loop never reaches.
    std::uint64_t planted_at = plant ? rng.below(n) : n;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      std::string w = i == planted_at ? std::string(kPlantedWord) : word();
      // Turns 'n' into 'N' by offset, which only works for a to z. A planted word that lands first
      // is capitalised like any other, so it can also appear as "Lighthouse".
      if (i == 0 && !w.empty()) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      out += w;
    }
    out += ". ";
  }

  void chinese_sentence(std::string& out, bool plant) {
    std::uint64_t runs = rng.between(2, 4);
    // As in english_sentence(), a position equal to the count means that no run is planted.
    std::uint64_t planted_at = plant ? rng.below(runs) : runs;
    for (std::uint64_t i = 0; i < runs; ++i) {
      if (i) out += kPunctuation[rng.below(std::size(kPunctuation))];
      if (i == planted_at) {
        // Characters on both sides keep the fragment inside one longer token.
        append_hanzi_run(out, 1, 4);
        out += kPlantedFragment;
        append_hanzi_run(out, 1, 4);
      } else {
        append_hanzi_run(out, 3, 12);
      }
    }
    out += "。";
  }

  // Appends to a name drawn at random the number the caller passes. write_notes() passes i + 1, so
  // two titles never coincide even when their words do.
  std::string title(std::uint64_t index) {
    std::string t;
    append_hanzi_run(t, 2, 6);
    t += ' ';
    t += word();
    t += ' ';
    t += word();
    t += fmt::format(" {}", index);
    return t;
  }

  // Adds whole blocks until the target is reached. The size is checked between blocks and not
  // inside one, so the result can overshoot by a full paragraph or list. A target of 0 gives an
  // empty text unless something is to be planted.
  std::string content(std::uint64_t target_bytes, bool plant_word, bool plant_fragment) {
    std::string out;
    out.reserve(target_bytes + 512);
    while (out.size() < target_bytes) {
      // One draw picks the block: below 0.1 a heading, from 0.1 to 0.25 a list, otherwise a
      // paragraph. A draw of 0.2 gives a list, so the shares are 10%, 15% and 75%.
      double kind = rng.unit();
      if (kind < 0.1) {
        out += "## ";
        append_hanzi_run(out, 2, 6);
        out += ' ';
        out += word();
        out += "\n\n";
        continue;
      }
      if (kind < 0.25) {
        for (std::uint64_t i = 0, n = rng.between(2, 4); i < n; ++i) {
          out += "- ";
          // List items never receive a planted text; the flags stay set for a later paragraph or
          // for the end.
          if (rng.chance(0.5)) append_hanzi_run(out, 3, 10);
          else english_sentence(out, false);
          out += '\n';
        }
        out += '\n';
        continue;
      }
      for (std::uint64_t i = 0, n = rng.between(2, 5); i < n; ++i) {
        if (rng.chance(0.5)) {
          // exchange hands the flag to this sentence and clears it in the same step. The first
          // English sentence of a paragraph thus plants the word, later ones do not, and the check
          // after the loop sees that it is done. The Chinese branch treats the fragment the same
          // way.
          english_sentence(out, std::exchange(plant_word, false));
        } else {
          chinese_sentence(out, std::exchange(plant_fragment, false));
        }
      }
      out += "\n\n";
    }
    // Planted words that found no sentence of their kind go at the end.
    if (plant_word) english_sentence(out, true);
    if (plant_fragment) chinese_sentence(out, true);
    return out;
  }
};

// Times are calendar arithmetic on the text, independent of the time zone.
std::time_t parse_time(std::string_view text) {
  std::tm tm{};
  // sscanf needs a terminating zero, which a string_view does not promise, hence the copy into a
  // string.
  std::sscanf(std::string(text).c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
              &tm.tm_min, &tm.tm_sec);
  // tm counts years from 1900 and months from 0, so "2025-06-01" becomes year 125 and month 5
  // before timegm reads it.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return timegm(&tm);
}

// The inverse of parse_time(): gmtime_r undoes timegm, again without a time zone. The buffer has
// room for 31 characters and the terminator; the default pattern needs 19, and a longer pattern
// than that room allows needs a larger buffer.
std::string format_time(std::time_t t, const char* pattern = "%Y-%m-%d %H:%M:%S") {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

constexpr std::time_t kDay = 24 * 3600;

Result<sqlite::Statement> prepare(sqlite::Connection& conn, std::string_view sql) { return db(conn.prepare(sql)); }

// Executes a prepared statement once with new values. SQLite refuses to bind to a statement that
// has been stepped and not reset, so the reset comes first. The result of execute() is dropped;
// write_links() needs it and therefore makes these calls itself.
template <class... P>
Result<void> run(sqlite::Statement& stmt, const P&... params) {
  stmt.reset();
  LW_TRY_VOID(db(stmt.bind_all(params...)));
  return drop_value(db(stmt.execute()));
}

// Builds the tree from the top down. A parent is picked only among folders already inserted, so
// its id exists when the child row goes in. Returns the ids in insertion order, or an empty list
// when the spec asks for no folders.
Result<std::vector<std::int64_t>> write_folders(sqlite::Connection& conn, Text& text, const LibrarySpec& spec) {
  auto stmt = prepare(conn, "INSERT INTO folders (name, parent_id, sort_order) VALUES (?1, ?2, ?3)");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::int64_t> ids;
  std::vector<int> depth;
  // A tenth of the folders, but at least one, have no parent: 300 folders give 30 at the top. The
  // first folder must be one of them, since there is nothing yet to choose a parent from.
  std::uint64_t top = std::max<std::uint64_t>(1, spec.folders / 10);
  for (std::uint64_t i = 0; i < spec.folders; ++i) {
    std::string name;
    text.append_hanzi_run(name, 2, 4);
    name += ' ' + text.word();
    std::optional<std::int64_t> parent;
    int d = 0;
    if (i >= top) {
      // Draws again until the parent lies less than three levels down, so no folder gets deeper
      // than depth 3. The loop can end because the top folders have depth 0. ids and depth are
      // parallel lists and must grow together.
      std::size_t p = text.rng.below(ids.size());
      while (depth[p] >= 3) p = text.rng.below(ids.size());
      parent = ids[p];
      d = depth[p] + 1;
    }
    LW_TRY_VOID(run(*stmt, name, parent, static_cast<std::int64_t>(text.rng.below(10))));
    ids.push_back(conn.last_insert_rowid());
    depth.push_back(d);
  }
  return ids;
}

Result<std::vector<std::int64_t>> write_tags(sqlite::Connection& conn, Text& text, const LibrarySpec& spec) {
  auto stmt = prepare(conn, "INSERT INTO tags (name, color) VALUES (?1, ?2)");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::int64_t> ids;
  for (std::uint64_t i = 0; i < spec.tags; ++i) {
    std::string name;
    text.append_hanzi_run(name, 1, 3);
    // The running number keeps tag names distinct even when the characters and the word repeat.
    name += fmt::format("-{}-{}", text.word(), i);
    std::optional<std::string_view> color;
    if (text.rng.chance(0.6)) color = kColors[text.rng.below(std::size(kColors))];
    LW_TRY_VOID(run(*stmt, name, color));
    ids.push_back(conn.last_insert_rowid());
  }
  return ids;
}

// Writes each note and then its tags, since the tag rows need the new note's id. The returned ids
// are what write_links() and write_tasks() choose from.
Result<std::vector<std::int64_t>> write_notes(sqlite::Connection& conn, Text& text, const LibrarySpec& spec,
                                              const std::vector<std::int64_t>& folders,
                                              const std::vector<std::int64_t>& tags) {
  auto note = prepare(conn,
                      "INSERT INTO notes (title, content, folder_id, is_daily, daily_date, is_pinned, created_at, "
                      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!note) return std::unexpected(note.error());
  auto tag = prepare(conn, "INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?1, ?2)");
  if (!tag) return std::unexpected(tag.error());
  const std::time_t newest = parse_time(kNewestTime);
  const std::time_t span = 730 * kDay;
  std::vector<std::int64_t> ids;
  ids.reserve(spec.notes);
  for (std::uint64_t i = 0; i < spec.notes; ++i) {
    // The offset is below 730 days, so updated_at never passes kNewestTime. created_at goes back
    // up to 30 more days and is never later than updated_at, but may fall before the two-year
    // span.
    std::time_t updated = newest - static_cast<std::time_t>(text.rng.below(span));
    std::time_t created = updated - static_cast<std::time_t>(text.rng.below(30 * kDay));
    // Every fiftieth note is a daily one: i = 49, 99, 149 and so on, which makes 200 of 10,000.
    bool daily = i % 50 == 49;
    std::optional<std::string> daily_date;
    std::string title;
    if (daily) {
      // i / 50 counts the daily notes so far, so each gets its own date: i = 49 gives 2025-06-01
      // and i = 99 gives 2025-05-31. The date is unrelated to the note's timestamps.
      daily_date = format_time(newest - static_cast<std::time_t>(i / 50) * kDay, "%Y-%m-%d");
      title = *daily_date + " 的日记";
    } else {
      title = text.title(i + 1);
    }
    std::string content = text.content(spec.note_bytes, text.rng.chance(0.02), text.rng.chance(0.02));
    std::optional<std::int64_t> folder;
    // Daily notes stay outside the folders, and so do about 15% of the others. The tests before
    // the draw also keep an empty folder list from being indexed.
    if (!daily && !folders.empty() && text.rng.chance(0.85)) folder = folders[text.rng.below(folders.size())];
    bool pinned = text.rng.chance(0.01);
    LW_TRY_VOID(
        run(*note, title, content, folder, daily, daily_date, pinned, format_time(created), format_time(updated)));
    // Read before the tag inserts below, which can change the connection's last row id.
    std::int64_t id = conn.last_insert_rowid();
    ids.push_back(id);
    // skewed(0) would index an empty list, hence the test. A note draws 0 to 3 tags, mostly early
    // ones; a tag drawn twice is left to INSERT OR IGNORE, so the note may end up with fewer.
    if (!tags.empty())
      for (std::uint64_t t = 0, n = text.rng.below(4); t < n; ++t)
        LW_TRY_VOID(run(*tag, id, tags[text.rng.skewed(tags.size())]));
  }
  return ids;
}

Result<void> write_links(sqlite::Connection& conn, Text& text, const LibrarySpec& spec,
                         const std::vector<std::int64_t>& notes) {
  if (spec.links == 0 || notes.size() < 2) return {};
  auto stmt = prepare(conn, "INSERT OR IGNORE INTO note_links (source_id, target_id, context) VALUES (?1, ?2, ?3)");
  if (!stmt) return std::unexpected(stmt.error());
  std::uint64_t written = 0;
  // Ordered pairs of different notes, A to B and B to A counted apart: 3 notes allow 6. Without
  // this cap, a spec asking for 10 links among 3 notes would loop forever, as every further pair
  // would be a repeat.
  const std::uint64_t possible = notes.size() * (notes.size() - 1);
  while (written < std::min(spec.links, possible)) {
    std::int64_t source = notes[text.rng.below(notes.size())];
    std::int64_t target = notes[text.rng.below(notes.size())];
    if (source == target) continue;
    // The bracketed word is drawn at random and is not the title of the target.
    std::string context = "... " + text.word() + " [[" + text.word() + "]] " + text.word() + " ...";
    stmt->reset();
    LW_TRY_VOID(db(stmt->bind_all(source, target, context)));
    auto changed = db(stmt->execute());
    if (!changed) return std::unexpected(changed.error());
    // An ignored duplicate changes no row and adds 0, so the loop goes on until enough distinct
    // links are stored, not until enough were tried.
    written += static_cast<std::uint64_t>(*changed);
  }
  return {};
}

Result<void> write_tasks(sqlite::Connection& conn, Text& text, const LibrarySpec& spec,
                         const std::vector<std::int64_t>& notes) {
  if (spec.tasks == 0) return {};
  auto task = prepare(conn,
                      "INSERT INTO tasks (title, description, priority, important, status, due_date, completed_at, "
                      "created_at, updated_at, remind_before_minutes, reminded_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!task) return std::unexpected(task.error());
  auto link = prepare(conn, "INSERT INTO task_links (task_id, kind, target, label) VALUES (?1, ?2, ?3, ?4)");
  if (!link) return std::unexpected(link.error());
  const std::time_t newest = parse_time(kNewestTime);
  // Values for remind_before_minutes; 1440 is one day.
  constexpr std::int32_t kOffsets[] = {5, 15, 30, 60, 1440};
  for (std::uint64_t i = 0; i < spec.tasks; ++i) {
    std::string title;
    if (text.rng.chance(0.5)) text.append_hanzi_run(title, 4, 12);
    else title = text.word() + " " + text.word() + " " + text.word();
    std::optional<std::string> description;
    if (text.rng.chance(0.4)) {
      // The sentence is appended to an existing string, so the optional must hold one first.
      description.emplace();
      text.chinese_sentence(*description, false);
    }
    std::time_t created = newest - static_cast<std::time_t>(text.rng.below(365 * kDay));
    std::int32_t status = text.rng.chance(0.3) ? 1 : 0;
    std::optional<std::string> completed;
    // Only finished tasks get a completion time, up to ten days after creation. It can therefore
    // lie past kNewestTime.
    if (status == 1) completed = format_time(created + static_cast<std::time_t>(text.rng.below(10 * kDay)));
    std::optional<std::string> due;
    std::optional<std::int32_t> remind;
    std::optional<std::string> reminded;
    if (text.rng.chance(0.6)) {
      std::time_t when = created + static_cast<std::time_t>(text.rng.below(60 * kDay));
      due = text.rng.chance(0.5) ? format_time(when, "%Y-%m-%d") : format_time(when);
      // A reminder needs a due date, and reminded_at needs a reminder, so the draws are nested:
      // 60% of the tasks have a due date, 40% of those a reminder and 30% of those a past one.
      if (text.rng.chance(0.4)) {
        remind = kOffsets[text.rng.below(std::size(kOffsets))];
        if (text.rng.chance(0.3)) reminded = format_time(when);
      }
    }
    LW_TRY_VOID(run(*task, title, description, static_cast<std::int64_t>(text.rng.below(3)), text.rng.chance(0.2),
                    status, due, completed, format_time(created), format_time(created), remind, reminded));
    std::int64_t id = conn.last_insert_rowid();
    if (!text.rng.chance(1.0 / 3.0)) continue;
    for (std::uint64_t l = 0, n = text.rng.between(1, 2); l < n; ++l) {
      std::uint64_t kind = text.rng.below(3);
      // With no notes to point at, kind 0 fails both tests and falls through to the path link, so
      // the task still gets its link.
      if (kind == 0 && !notes.empty()) {
        LW_TRY_VOID(run(*link, id, "note", std::to_string(notes[text.rng.below(notes.size())]), std::nullopt));
      } else if (kind == 1) {
        LW_TRY_VOID(run(*link, id, "url", fmt::format("https://example.com/item/{}", i), text.word()));
      } else {
        LW_TRY_VOID(run(*link, id, "path", fmt::format("/home/user/docs/{}-{}.pdf", text.word(), i), std::nullopt));
      }
    }
  }
  return {};
}

// std::exit does not unwind the stack, so destructors of the callers' locals do not run. Anything
// that must leave the disk has to be removed before this call, as cached_library() does.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

// Holds every field of the spec, the generator version and the schema version, so a change in one
// of them leads to a new directory. A field added to LibrarySpec must be added here too, or
// libraries that differ would share a name. The default spec with seed 20240501 ends in
// "-n10000-f300-t200-l0-k0-b2000-r20240501".
std::string LibrarySpec::cache_key() const {
  return fmt::format("lib-g{}-s{}-n{}-f{}-t{}-l{}-k{}-b{}-r{}", kGeneratorVersion, database::schema::kCurrentVersion,
                     notes, folders, tags, links, tasks, note_bytes, seed);
}

LibrarySpec library_10k() { return LibrarySpec{}; }

LibrarySpec library_100k() {
  LibrarySpec spec;
  spec.notes = 100'000;
  spec.folders = 500;
  spec.tags = 400;
  return spec;
}

// Its key differs from that of the plain 100k library, so the two are generated and cached
// separately.
LibrarySpec library_100k_linked() {
  LibrarySpec spec = library_100k();
  spec.links = 200'000;
  spec.tasks = 10'000;
  return spec;
}

// Creates the schema, loads all rows in one transaction and returns the first error it meets. The
// negative cache_size below counts KiB, so it allows 1 GiB of page cache.
Result<void> write_library(const fs::path& data_dir, const LibrarySpec& spec) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  if (fs::exists(data_dir / database::kDatabaseFile))
    return std::unexpected(AppError::custom("app.db already exists in " + data_dir.string()));
  // Without the substring index: its build's connection would keep the journal mode from changing.
  // It is built when the library is first opened for a benchmark.
  auto conn = database::open_app_database(data_dir, database::SearchIndex::Skip);
  if (!conn) return std::unexpected(conn.error());
  // Bulk loading into a file nobody reads yet (an interrupted run discards it): no journal, a big
  // cache. The file goes back to WAL, as the application keeps it, at the end. Notes go in one by
  // one through the schema's triggers, so that the full-text index has the shape that the
  // application's own writes give it (a 'rebuild' leaves segments that stall later inserts), and
  // a large transaction in WAL mode would slow down with the size of the log.
  LW_TRY_VOID(
      db(conn->execute_batch("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -1048576;")));
  {
    // SQLite cannot roll back with the journal off, so after an error the directory holds a
    // partial file and must be discarded, as cached_library() does. The inner scope ends the
    // transaction before the journal mode is switched back, which SQLite does not allow inside
    // one.
    auto tx = db(sqlite::Transaction::begin(*conn, sqlite::Transaction::Kind::Immediate));
    if (!tx) return std::unexpected(tx.error());
    Rng rng(spec.seed);
    Text text(rng);
    auto folders = write_folders(*conn, text, spec);
    if (!folders) return std::unexpected(folders.error());
    auto tags = write_tags(*conn, text, spec);
    if (!tags) return std::unexpected(tags.error());
    auto notes = write_notes(*conn, text, spec, *folders, *tags);
    if (!notes) return std::unexpected(notes.error());
    LW_TRY_VOID(write_links(*conn, text, spec, *notes));
    LW_TRY_VOID(write_tasks(*conn, text, spec, *notes));
    LW_TRY_VOID(db(tx->commit()));
  }
  return db(conn->execute_batch("PRAGMA journal_mode = WAL;"));
}

fs::path bench_data_root() {
  // Three places in order: the variable, if set and not empty; a directory derived from the
  // running program's path; the current directory if that path cannot be read.
  if (const char* env = std::getenv("LOREWELL_BENCH_DATA"); env && *env) return env;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path() / "bench-data";
  // build/<config>/lorewell_bench -> build/bench-data
  return exe.parent_path().parent_path() / "bench-data";
}

fs::path cached_library(const LibrarySpec& spec) {
  fs::path dir = bench_data_root() / spec.cache_key();
  std::error_code ec;
  // The database file alone proves a complete library, because the name without the tmp suffix
  // only ever comes from the rename below.
  if (fs::exists(dir / database::kDatabaseFile, ec)) return dir;
  // The process id keeps two runs that generate the same library apart. The directory shares its
  // parent with the final one, so the rename stays within one file system. Leftovers under this
  // name are removed, as write_library() refuses an existing database.
  fs::path tmp = bench_data_root() / fmt::format("{}.tmp-{}", spec.cache_key(), ::getpid());
  fs::remove_all(tmp, ec);
  std::fprintf(stderr, "bench: generating %s (once; cached in %s)\n", spec.cache_key().c_str(),
               bench_data_root().c_str());
  auto t0 = std::chrono::steady_clock::now();
  if (auto r = write_library(tmp, spec); !r) {
    fs::remove_all(tmp, ec);
    die("generating the library failed: " + r.error().text());
  }
  // A finished library appears under its name in one step; an interrupted run leaves only tmp.
  fs::rename(tmp, dir, ec);
  // Renaming onto a directory with content fails, for example when another run finished first. If
  // a database is there by now, that one is used and our own copy is deleted below; after a
  // successful rename there is nothing left to delete.
  if (ec && !fs::exists(dir / database::kDatabaseFile)) die("cannot move the library into place: " + ec.message());
  fs::remove_all(tmp, ec);
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "bench: generated %s in %.1f s\n", spec.cache_key().c_str(), secs);
  return dir;
}

ScratchLibrary::ScratchLibrary(const LibrarySpec& spec) {
  fs::path source = cached_library(spec);
  fs::path root = bench_data_root() / "scratch";
  std::error_code ec;
  fs::create_directories(root, ec);
  // mkdtemp replaces the six X in place, so the template must be a writable string, and the same
  // string then holds the real path.
  std::string tmpl = (root / "lib-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("cannot make a scratch directory under " + root.string());
  dir_ = tmpl;
  // The log too: a reader that opened the cached library may have left changes in it.
  for (const char* suffix : {"", "-wal"}) {
    fs::path from = source / (std::string(database::kDatabaseFile) + suffix);
    if (!fs::exists(from)) continue;
    // File names are kept because SQLite finds the log by the database's name plus "-wal".
    fs::copy_file(from, dir_ / from.filename(), ec);
    if (ec) die("cannot copy the library: " + ec.message());
  }
}

ScratchLibrary::~ScratchLibrary() {
  std::error_code ec;
  // The overload with an error code does not throw on a failed removal, which would end the
  // program in a destructor.
  fs::remove_all(dir_, ec);
}

}  // namespace lorewell::bench
