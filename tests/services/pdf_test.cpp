#include "services/pdf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "database/notes.hpp"
#include "support/app_fixture.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace lorewell::services::pdf {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(LOREWELL_SOURCE_DIR) / "tests" / "fixtures" / "pdf";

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
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(pdf_text_to_html(clean_pdf_text(*text)), "<p>Hello &amp; &lt;PDF&gt;<br/>second line</p>\n<p>Page two</p>");
  EXPECT_FALSE(extract_pdf_text("not a pdf at all"));
  EXPECT_FALSE(extract_pdf_text(""));
}

class PdfImport : public testing::AppFixture {
 protected:
  std::optional<Note> note(std::int64_t id) { return *database::fetch_note(state->db, id); }
  fs::path data() { return dir.path(); }
};

TEST_F(PdfImport, RowsKeepInputOrderAndFailuresLeaveNothing) {
  exec("INSERT INTO folders (name) VALUES ('Inbox')");
  fs::path missing = dir / "missing.pdf";
  fs::path junk = dir / "junk.pdf";
  std::ofstream(junk) << "plain text";
  fs::path fifo = dir / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> paths = {missing.string(), (kFixtures / "hello.pdf").string(), junk.string(),
                                    fifo.string(), (kFixtures / "blank.pdf").string()};

  auto rows = import_pdf_files(*state, data(), paths, 1);
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].source_path, paths[i]);

  EXPECT_EQ(rows[0].error, "未找到: PDF 文件不存在: " + missing.string());
  EXPECT_TRUE(rows[2].error && rows[2].error->starts_with("PDF 文本抽取失败: ")) << *rows[2].error;
  EXPECT_TRUE(rows[3].error && rows[3].error->starts_with("PDF 文本抽取失败: 不是普通文件")) << *rows[3].error;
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
  EXPECT_EQ(hello->source_file_path, "pdfs/" + std::to_string(hello->id) + ".pdf");
  EXPECT_EQ(*files::read_regular_file(data() / *hello->source_file_path),
            *files::read_regular_file(kFixtures / "hello.pdf"));

  // A page without text still makes a note, with its copy.
  ASSERT_TRUE(rows[4].note_id);
  auto blank = note(*rows[4].note_id);
  EXPECT_EQ(blank->title, "blank");
  EXPECT_EQ(blank->content, "");
  EXPECT_TRUE(fs::exists(data() / *blank->source_file_path));

  auto conn = state->db.lock();
  auto count = (*conn)->query_row("SELECT COUNT(*) FROM notes", [](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); });
  EXPECT_EQ(*count, 2u);
}

TEST_F(PdfImport, FailedCopyStillSucceedsWithoutSourceFile) {
  // The first note gets id 1; a folder in the way of its copy makes the copy fail.
  fs::create_directories(data() / "pdfs" / "1.pdf");
  log::ScopedCapture logs;
  auto rows = import_pdf_files(*state, data(), {(kFixtures / "hello.pdf").string()}, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].note_id, 1);
  EXPECT_EQ(rows[0].title, "hello");
  EXPECT_FALSE(rows[0].error);
  EXPECT_FALSE(note(1)->source_file_path);
  auto warnings = logs->messages(kLogTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("PDF 原文件拷贝失败（笔记已建）: ")) << warnings[0];
}

TEST_F(PdfImport, UnusablePdfsFolderKeepsTheNote) {
  std::ofstream(data() / "pdfs") << "a file where the folder should be";
  auto rows = import_pdf_files(*state, data(), {(kFixtures / "hello.pdf").string()}, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].error && rows[0].error->starts_with("IO 错误: ")) << rows[0].error.value_or("");
  EXPECT_FALSE(rows[0].note_id);
  auto kept = note(1);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->source_file_path);
}

TEST_F(PdfImport, FolderThatDoesNotExistIsTheDatabaseError) {
  auto rows = import_pdf_files(*state, data(), {(kFixtures / "hello.pdf").string()}, 999);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].error, "数据库错误: FOREIGN KEY constraint failed");
  EXPECT_FALSE(fs::exists(data() / "pdfs"));
}

}  // namespace
}  // namespace lorewell::services::pdf
