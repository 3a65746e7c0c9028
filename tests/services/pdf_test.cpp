/*
 * Follows a PDF from its bytes to a stored note. The early tests take the text steps one by one:
 * cleaning a line, cleaning the whole text, turning it into HTML and choosing a title. The reader
 * tests then extract text from fixtures and from a PDF drawn on the spot, with pdftotext as an
 * independent witness. The last group imports files into a real database and data folder, checking
 * that each file yields either a note with its copy or an error with nothing left behind.
 * Extraction takes bytes, and its result is cleaned before it becomes HTML.
 */
#include "services/pdf.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <fstream>
#include <functional>
#include <set>

#include "database/notes.hpp"
#include "services/process.hpp"
#include "support/app_fixture.hpp"
#include "support/source_paths.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::pdf {
namespace {

namespace fs = std::filesystem;

// Set during static initialization, before main runs, so source_dir has to work that early.
const fs::path kFixtures = testing::source_dir() / "tests" / "fixtures" / "pdf";

TEST(PdfLineCleaning, Cases) {
  struct {
    std::string in, out;
  } cases[] = {
      // Indent kept, zero-width space dropped, the leading glyph becomes a bullet.
      {"  \u200B\uF0B7 Item", "  • Item"},
      {"\uF0A7\uF0B7  two \uE000glyphs", "• two glyphs"},
      {"x\uF0A7y", "xy"},
      {"\t\uF0B7", "\t• "},
      {"a\uFFFDb\u2060c\uFEFF", "abc"},
      {"   ", "   "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(next_clean_line(c.in), c.out) << c.in;
}

// Line endings are unified before runs are counted. In "a\n\n \n\n\nb" the line holding a space
// splits the feeds into runs of two and three, and only the second is cut to two. White space
// around the whole text goes, but the gap left by a bad byte stays, hence two spaces in "bad
// byte".
TEST(PdfTextCleaning, Cases) {
  struct {
    std::string in, out;
  } cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"a\n  \uF0B7 Item", "a\n  • Item"},
      // Three or more line feeds become two; a blank-only line breaks the run.
      {"a\n\n\n\nb", "a\n\nb"},
      {"a\n  \nb", "a\n  \nb"},
      {"a\n\n \n\n\nb", "a\n\n \n\nb"},
      {"  \n lead and trail \n\n", "lead and trail"},
      {"bad \xff byte", "bad  byte"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_pdf_text(c.in), c.out) << c.in;
}

// An empty line parts paragraphs and a single feed becomes a break. Paragraphs are trimmed, and
// blank ones give no output. The input is plain text, not HTML, so an "&amp;" already in it is
// escaped once more.
TEST(PdfTextToHtml, Cases) {
  struct {
    std::string in, out;
  } cases[] = {
      {"a\nb\nc", "<p>a<br/>b<br/>c</p>"},
      {"one\n\ntwo", "<p>one</p>\n<p>two</p>"},
      {" one \n\n  \n\n two", "<p>one</p>\n<p>two</p>"},
      {"& < > \" ' &amp;", "<p>&amp; &lt; &gt; &quot; &#39; &amp;amp;</p>"},
      {"\n\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_text_to_html(c.in), c.out) << c.in;
  EXPECT_EQ(pdf_text_to_html(clean_pdf_text("a\r\nb\rc")), "<p>a<br/>b<br/>c</p>");
}

TEST(PdfTitle, StemOrPlaceholder) {
  // A bad byte in the name becomes U+FFFD and the rest is kept; only a path with no file name gets
  // the placeholder. Spaces around the stem are left as they are.
  struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/docs/Report.final.pdf", "Report.final"},
      {"/docs/.pdf", ".pdf"},
      {"/docs/ spaced .pdf", " spaced "},
      {"/docs/noext", "noext"},
      {"/docs/", "未命名 PDF"},
      {"", "未命名 PDF"},
      {"/docs/bad\xff.pdf", "bad\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_title(c.path), c.title) << c.path;
}

TEST(PdfReader, ExtractsPagesInOrderAndRejectsNonPdf) {
  auto bytes = files::read_regular_file(kFixtures / "hello.pdf");
  ASSERT_TRUE(bytes);
  auto text = extract_pdf_text(*bytes);
  ASSERT_TRUE(text) << text.error().text();
  // "Page two" lands in its own paragraph, which shows that the extracted text holds an empty line
  // between pages.
  EXPECT_EQ(pdf_text_to_html(clean_pdf_text(*text)), "<p>Hello &amp; &lt;PDF&gt;<br/>second line</p>\n<p>Page two</p>");
  EXPECT_FALSE(extract_pdf_text("not a pdf at all"));
  EXPECT_FALSE(extract_pdf_text(""));
}

// A PDF drawn with cairo: each page a list of lines, each line drawn as given, left to right,
// so a right-to-left line is passed in the order it appears on paper. An empty line leaves a
// paragraph's gap; a tab moves on to the next column of a table, 60 points further right.
std::string draw_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::string out;
  // Captures nothing, so that it converts to the plain function pointer cairo expects; the target
  // string arrives through closure instead. The string must outlive the surface, which may write
  // until it is finished.
  auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  // 595 by 842 points is an A4 page.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write, &out, 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const auto& lines : pages) {
    double y = 60;
    for (const auto& line : lines) {
      // Nothing is drawn, but y still moves on, so the neighbouring lines end up 28 points apart
      // instead of 14.
      if (line.empty()) {
        y += 14;
        continue;
      }
      double x = 56;
      // One turn per cell. "Name\tValue\tNote" has cells starting at bytes 0, 5 and 11, drawn at x
      // 56, 116 and 176. When no tab is left, the minimum gives the line's end, and start then
      // becomes size + 1, which ends the loop.
      for (std::size_t start = 0; start <= line.size(); x += 60) {
        std::size_t tab = std::min(line.find('\t', start), line.size());
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, line.substr(start, tab - start).c_str());
        start = tab + 1;
      }
      y += 14;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes the rest of the document through the callback, so out is complete only after
  // this call.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  // The font lookup's caches, which would otherwise outlive the test as leaks.
  cairo_debug_reset_static_data();
  // Comes after cairo's reset, because cairo's font caches hold fontconfig objects until then.
  FcFini();
  return out;
}

// The characters of a text other than white space, counted.
std::map<char32_t, int> characters(std::string_view text) {
  std::map<char32_t, int> counts;
  // next_code_point moves pos forward itself, so the loop has no step of its own.
  for (std::size_t pos = 0; pos < text.size();)
    if (char32_t c = unicode::next_code_point(text, pos); !unicode::is_white_space(c)) ++counts[c];
  return counts;
}

bool is_direction_control(char32_t c) {
  // The left-to-right, right-to-left and Arabic letter marks, then the embeddings and overrides,
  // then the isolates.
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What poppler's own command-line tool reads from the file, in content order, with the direction
// marks it puts around right-to-left runs taken out.
std::string pdftotext_raw(const fs::path& pdf) {
  auto run = process::run("pdftotext", {"-raw", "-enc", "UTF-8", pdf.string(), "-"});
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. The early return below takes its place when the tool could not be started.
  EXPECT_TRUE(run && run->exit_code == 0)
      << "pdftotext (poppler-utils) is needed: " << (run ? run->err : run.error().text());
  if (!run) return {};
  std::string out;
  for (std::size_t pos = 0; pos < run->out.size();) {
    std::size_t start = pos;
    // Decoding is used only to classify. The bytes from start to pos are copied as they came, so
    // the kept text is not re-encoded.
    if (!is_direction_control(unicode::next_code_point(run->out, pos))) out.append(run->out, start, pos - start);
  }
  return out;
}

// Characters are compared by count, not by position, because two readers may arrange lines and
// spaces differently without losing anything.
TEST(PdfReader, KeepsEveryCharacterThePdfHolds) {
  testing::TempDir dir;
  // Hyphens inside words, at line ends and standing alone; dashes; a right-to-left line.
  const std::vector<std::vector<std::string>> pages = {
      {"The GPL-licensed module lives in dist-", "packages, and a lone - stays.", "", "A second paragraph: co-",
       "operate, re-entry, x-ray -"},
      {"Page two: en–dash, em—dash, minus−sign, naïve-café.",
       // "שלום עולם - מבחן" as it stands on paper: the letters of each word run right to left.
       "ןחבמ - םלוע םולש"},
      {"- leading hyphen", "trailing hyphen -"},
      {"Name\tValue\tNote"},
  };
  std::string drawn;
  for (const auto& page : pages)
    for (const auto& line : page) drawn += line;
  // Tabs only choose the column in draw_pdf and are not drawn, so they are no part of the expected
  // characters.
  std::erase(drawn, '\t');
  fs::path file = dir / "hyphens.pdf";
  std::string pdf = draw_pdf(pages);
  // pdftotext needs a file on disk, while the extractor is given bytes.
  ASSERT_TRUE(files::write_file_atomic(file, pdf));

  for (const fs::path& path : {file, kFixtures / "hello.pdf"}) {
    SCOPED_TRACE(path.filename().string());
    auto text = extract_pdf_text(*files::read_regular_file(path));
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(characters(*text), characters(pdftotext_raw(path)));
    for (std::size_t pos = 0; pos < text->size();)
      EXPECT_FALSE(is_direction_control(unicode::next_code_point(*text, pos))) << *text;
  }

  auto text = *extract_pdf_text(pdf);
  // Compared with what was drawn, not with pdftotext, so a hyphen lost at a line end by both
  // readers would still be noticed. Dashes don't disturb the count, as their UTF-8 bytes never
  // equal '-'.
  EXPECT_EQ(std::count(text.begin(), text.end(), '-'), std::count(drawn.begin(), drawn.end(), '-'));
  EXPECT_NE(text.find("GPL-licensed module lives in dist-\npackages"), std::string::npos) << text;
  // The right-to-left line in the order it is read, the gap between paragraphs and pages kept.
  EXPECT_NE(text.find("שלום עולם - מבחן"), std::string::npos) << text;
  // Both the empty line drawn on page one and each page change must come out as a paragraph break,
  // while the tab-separated cells are joined by single spaces.
  EXPECT_EQ(pdf_text_to_html(clean_pdf_text(text)),
            "<p>The GPL-licensed module lives in dist-<br/>packages, and a lone - stays.</p>\n"
            "<p>A second paragraph: co-<br/>operate, re-entry, x-ray -</p>\n"
            "<p>Page two: en–dash, em—dash, minus−sign, naïve-café.<br/>שלום עולם - מבחן</p>\n"
            "<p>- leading hyphen<br/>trailing hyphen -</p>\n"
            // The cells of a table row stay apart.
            "<p>Name Value Note</p>");
}

class PdfImport : public testing::AppFixture {
 protected:
  // The star takes off the outer result of the query; the optional that remains says whether the
  // note exists.
  std::optional<Note> note(std::int64_t id) { return *database::fetch_note(state->db, id); }
  std::uint64_t note_count() {
    auto conn = state->db.lock();
    return *(*conn)->query_row("SELECT COUNT(*) FROM notes",
                               [](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); });
  }
  // The root that stored source paths such as "pdfs/1.pdf" are relative to.
  fs::path data() { return dir.path(); }
};

TEST_F(PdfImport, RowsKeepInputOrderAndFailuresLeaveNothing) {
  // This folder has the id 1 that the import is given below.
  exec("INSERT INTO folders (name) VALUES ('Inbox')");
  fs::path missing = dir / "missing.pdf";
  fs::path junk = dir / "junk.pdf";
  std::ofstream(junk) << "plain text";
  fs::path fifo = dir / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Good and bad files alternate, so a failure that stopped the batch or shifted the rows would
  // show. The pipe has no writer and must be refused without waiting on it.
  std::vector<std::string> paths = {missing.string(), (kFixtures / "hello.pdf").string(), junk.string(), fifo.string(),
                                    (kFixtures / "blank.pdf").string()};

  auto rows = import_pdf_files(*state, data(), paths, 1);
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].source_path, paths[i]);

  EXPECT_EQ(rows[0].error, "未找到: PDF 文件不存在: " + missing.string());
  EXPECT_TRUE(rows[2].error && rows[2].error->starts_with("PDF 文本抽取失败: ")) << *rows[2].error;
  EXPECT_TRUE(rows[3].error && rows[3].error->starts_with("PDF 文本抽取失败: 不是普通文件")) << *rows[3].error;
  // A failed row carries its path and error, but neither a note id nor a title.
  for (int i : {0, 2, 3}) {
    EXPECT_FALSE(rows[i].note_id);
    EXPECT_FALSE(rows[i].title);
  }

  ASSERT_TRUE(rows[1].note_id) << rows[1].error.value_or("");
  EXPECT_EQ(rows[1].title, "hello");
  EXPECT_FALSE(rows[1].error);
  auto hello = note(*rows[1].note_id);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->folder_id, 1);
  EXPECT_EQ(hello->content, "<p>Hello &amp; &lt;PDF&gt;<br/>second line</p>\n<p>Page two</p>");
  EXPECT_EQ(hello->source_file_type, "pdf");
  // The copy is named after the note's id, so the row must exist before the path can be stored in
  // it.
  EXPECT_EQ(hello->source_file_path, "pdfs/" + std::to_string(hello->id) + ".pdf");
  EXPECT_EQ(*files::read_regular_file(data() / *hello->source_file_path),
            *files::read_regular_file(kFixtures / "hello.pdf"));

  // A page without text still makes a note, with its copy.
  ASSERT_TRUE(rows[4].note_id);
  auto blank = note(*rows[4].note_id);
  EXPECT_EQ(blank->title, "blank");
  EXPECT_EQ(blank->content, "");
  EXPECT_TRUE(fs::exists(data() / *blank->source_file_path));

  // Taken once the note lookups are done, because conn is held until the test ends.
  auto conn = state->db.lock();
  auto count = (*conn)->query_row("SELECT COUNT(*) FROM notes",
                                  [](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); });
  // Only hello.pdf and blank.pdf left rows; the three failures left none.
  EXPECT_EQ(*count, 2u);
}

// Every file under the pdfs folder, relative to it.
std::set<std::string> pdfs_files(const fs::path& data) {
  std::set<std::string> out;
  std::error_code ec;
  // The error code overloads keep a missing pdfs folder from throwing: the iterator is then
  // already at its end and the set stays empty. Folders themselves are not listed, so an empty one
  // left behind does not count.
  for (fs::recursive_directory_iterator it(data / "pdfs", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.insert(fs::relative(it->path(), data / "pdfs").string());
  return out;
}

TEST_F(PdfImport, EachFileIsAllOrNothing) {
  // Each case breaks a different step: placing the copy, making its folder, storing its path, or
  // reading the finished note back. The last two fail inside the database, so any row or copy made
  // by then has to be taken away again.
  struct {
    const char* what;
    std::function<void(const fs::path&)> spoil;  // given the data folder
    const char* sql;                             // run before, undone after
    const char* undo;
    std::string error_start;
  } cases[] = {
      {"the copy cannot take its name",
       [](const fs::path& d) {
         // The first note is expected to get id 1, so a folder already stands where its copy
         // should go. The file inside must survive the failed import.
         fs::create_directories(d / "pdfs" / "1.pdf");
         std::ofstream(d / "pdfs" / "1.pdf" / "x") << "in the way";
       },
       nullptr, nullptr, "IO 错误: "},
      {"the pdfs folder cannot be made", [](const fs::path& d) { std::ofstream(d / "pdfs") << "a file"; }, nullptr,
       nullptr, "IO 错误: "},
      {"the source path update fails", nullptr,
       "CREATE TRIGGER refuse BEFORE UPDATE OF source_file_path ON notes BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "DROP TRIGGER refuse", "数据库错误: refused"},
      {"the read-back fails", nullptr,
       "CREATE TRIGGER spoil AFTER INSERT ON notes BEGIN UPDATE notes SET created_at = CAST(x'ff' AS TEXT) WHERE id = "
       "new.id; END",
       "DROP TRIGGER spoil", "数据库错误: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case put in the way, so that each failure has a single cause.
    fs::remove_all(data() / "pdfs");
    if (c.spoil) c.spoil(data());
    // One trigger aborts the update that stores the path. The other lets the insert succeed but
    // turns created_at into text that is not valid UTF-8, so the failure comes only when the note
    // is read.
    if (c.sql) exec(c.sql);
    auto rows = import_pdf_files(*state, data(), {(kFixtures / "hello.pdf").string()}, std::nullopt);
    // Dropped before the checks, as a failing ASSERT would leave the test with the trigger still
    // in place.
    if (c.undo) exec(c.undo);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].error && rows[0].error->starts_with(c.error_start)) << rows[0].error.value_or("no error");
    EXPECT_FALSE(rows[0].note_id);
    EXPECT_FALSE(rows[0].title);
    EXPECT_EQ(note_count(), 0u);
    // Nothing but what was put in the way.
    EXPECT_EQ(pdfs_files(data()),
              (std::string(c.what) == "the copy cannot take its name" ? std::set<std::string>{"1.pdf/x"}
                                                                      : std::set<std::string>{}));
  }
  // Once nothing is in the way the same file imports whole.
  fs::remove_all(data() / "pdfs");
  auto rows = import_pdf_files(*state, data(), {(kFixtures / "hello.pdf").string()}, std::nullopt);
  ASSERT_TRUE(rows[0].note_id) << rows[0].error.value_or("");
  // The id is taken from the row instead of being assumed to be 1, so the check doesn't depend on
  // how the failed attempts affected numbering.
  EXPECT_EQ(note(*rows[0].note_id)->source_file_path, "pdfs/" + std::to_string(*rows[0].note_id) + ".pdf");
  // An exact match, so a temporary file left beside the copy would fail it too.
  EXPECT_EQ(pdfs_files(data()), std::set<std::string>{std::to_string(*rows[0].note_id) + ".pdf"});
}

TEST_F(PdfImport, FolderThatDoesNotExistIsTheDatabaseError) {
  // No folder 999 exists, so the foreign key refuses the note. The database's own message must
  // reach the row, and no copy may remain.
  auto rows = import_pdf_files(*state, data(), {(kFixtures / "hello.pdf").string()}, 999);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].error, "数据库错误: FOREIGN KEY constraint failed");
  EXPECT_TRUE(pdfs_files(data()).empty());
}

}  // namespace
}  // namespace lorewell::services::pdf
