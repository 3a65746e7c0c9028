/*
 * Exercises the commands that move notes and files in and out: importing markdown and PDFs,
 * opening a markdown file as a note, attaching source files, exporting, and converting .doc files.
 * Tests write files below a directory of their own, run a command by name, then check the reply,
 * the emitted events, the files on disk or the stored rows. Where many files go in at once, a file
 * that fails is reported inside the reply and the rest carry on, while commands for a single file
 * answer with an error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include "database/notes.hpp"
#include "services/converter.hpp"
#include "services/process.hpp"
#include "support/command_driver.hpp"
#include "support/source_paths.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace lorewell::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandDriver;
using testing::write_file;

// Gives the path as a JSON string with its quotes and escapes, ready to be spliced into JSON text.
std::string quoted(const fs::path& p) { return Json(p.string()).dump(); }

class TransferCommands : public CommandDriver {
 protected:
  Json note(std::int64_t id) {
    // The outer value is the outcome of the query and the inner one the row, so a failed query and
    // a missing note both end as null.
    auto n = database::fetch_note(state->db, id);
    return n && *n ? Json(**n) : Json(nullptr);
  }
  // Reads the first column as text, so a number has to be cast in the SQL. A NULL, a missing row
  // and a failed query all come back as "NULL".
  std::string column(const std::string& sql) {
    auto conn = state->db.lock();
    auto r = (*conn)->query_row(sql, [](const sqlite::Row& row) { return row.get<std::optional<std::string>>(0); });
    return r && *r ? **r : "NULL";
  }
};

TEST_F(TransferCommands, ImportSelectedFilesReportsEveryFile) {
  exec("INSERT INTO folders (id, name) VALUES (1, 'Inbox')");
  write_file(dir / "md" / "plan.md", "# Plan\nbody\n");
  write_file(dir / "md" / "untitled.md", "no heading\n");
  write_file(dir / "md" / "blank.md", " \n\t\n");
  // In UTF-8 the byte e9 starts a longer sequence, so the text ends broken and the file is
  // refused.
  write_file(dir / "md" / "latin1.md", "caf\xe9");
  std::vector<std::string> paths = {(dir / "md" / "plan.md").string(),    (dir / "md" / "untitled.md").string(),
                                    (dir / "md" / "blank.md").string(),   (dir / "md" / "latin1.md").string(),
                                    (dir / "md" / "missing.md").string(), (dir / "md" / "plan.md").string()};
  auto result = ok("import_selected_files", Json{{"filePaths", paths}, {"folderId", 1}}.dump());
  // plan.md counts twice and untitled.md once; blank.md holds nothing but whitespace and is
  // skipped, which is not an error.
  EXPECT_EQ(result["imported"], 3);
  EXPECT_EQ(result["skipped"], 1);
  ASSERT_EQ(result["errors"].size(), 2u);
  EXPECT_TRUE(result["errors"][0].get<std::string>().starts_with("latin1: 读取失败 - 不是有效的 UTF-8 文本"));
  EXPECT_EQ(result["errors"][1], "missing: 读取失败 - No such file or directory (os error 2)");

  auto progress = events->payloads("import:progress");
  // Progress is sent for every path, also skipped and failed ones, with a count from 1 and the
  // file name without its extension.
  ASSERT_EQ(progress.size(), paths.size());
  EXPECT_EQ(progress[2], Json::parse(R"({"current":3,"total":6,"file_name":"blank"})"));
  EXPECT_EQ(events->payloads("import:done"), std::vector<Json>{result});
  EXPECT_EQ(events->events().back().name, "import:done");

  auto conn = state->db.lock();
  // The final column is 1 when source_file_path is NULL: this import keeps no tie to the file on
  // disk, unlike open_markdown_file. The title is the first heading, or the file name when there
  // is none.
  auto rows = (*conn)->query_list(
      "SELECT title, content, folder_id, source_file_type, source_file_path IS NULL FROM notes ORDER BY id",
      [](const sqlite::Row& r) -> sqlite::Result<std::string> {
        return fmt::format("{}|{}|{}|{}|{}", *r.get<std::string>(0), *r.get<std::string>(1), *r.get<std::int64_t>(2),
                           *r.get<std::string>(3), *r.get<std::int64_t>(4));
      });
  ASSERT_TRUE(rows);
  // The same file twice makes two notes; the content is the text as read.
  EXPECT_EQ(*rows, (std::vector<std::string>{"Plan|# Plan\nbody\n|1|md|1", "untitled|no heading\n|1|md|1",
                                             "Plan|# Plan\nbody\n|1|md|1"}));
}

// Imported notes link to each other (also to a note later in the import) and to notes already
// there, at once; a title that names no note is no link, and a lone "[[" takes no link with it.
TEST_F(TransferCommands, ImportRecordsTheWikiLinksOfImportedNotes) {
  // "[[ old ]]" must find this note, so titles in links are trimmed and compared without regard to
  // case.
  exec("INSERT INTO notes (id, title) VALUES (1, 'Old')");
  write_file(dir / "vault" / "a.md", "# A\n\nsee [[B]] and [[ old ]] and [[Nowhere]]\n");
  write_file(dir / "vault" / "b.md", "# B\n\na lone [[ here, then [[A]]\n");
  write_file(dir / "vault" / "c.md", "# C\n\nno links\n");
  std::vector<std::string> paths;
  for (const char* name : {"a.md", "b.md", "c.md"}) paths.push_back((dir / "vault" / name).string());
  auto result = ok("import_selected_files", Json{{"filePaths", paths}}.dump());
  EXPECT_EQ(result["imported"], 3);
  EXPECT_EQ(result["errors"], Json::array());
  auto id = [&](const char* title) {
    return std::stoll(column(fmt::format("SELECT CAST(id AS TEXT) FROM notes WHERE title = '{}'", title)));
  };
  auto backlinks = [&](std::int64_t target) {
    std::vector<std::int64_t> out;
    for (const auto& b : ok("get_backlinks", fmt::format(R"({{"noteId": {}}})", target))) out.push_back(b["source_id"]);
    std::ranges::sort(out);
    return out;
  };
  // b.md comes after a.md in the import, so A's link can resolve only once B is stored.
  EXPECT_EQ(backlinks(id("B")), std::vector<std::int64_t>{id("A")});
  EXPECT_EQ(backlinks(id("A")), std::vector<std::int64_t>{id("B")});
  EXPECT_EQ(backlinks(1), std::vector<std::int64_t>{id("A")});
  // The three are A to B, A to Old and B to A; Nowhere adds none.
  EXPECT_EQ(ok("get_graph_data")["edges"].size(), 3u);
}

TEST_F(TransferCommands, ImportIntoAMissingFolderIsAnErrorPerFile) {
  write_file(dir / "a.md", "# A");
  // The file is readable, so the failure comes from the insert; by then the title is known, and
  // the message names A from the heading, not a from the file.
  auto result = ok("import_selected_files", Json{{"filePaths", {(dir / "a.md").string()}}, {"folderId", 42}}.dump());
  EXPECT_EQ(result["imported"], 0);
  EXPECT_EQ(result["errors"], Json::parse(R"(["A: 导入失败 - 数据库错误: FOREIGN KEY constraint failed"])"));
  EXPECT_EQ(ok("import_selected_files", R"({"filePaths": []})"),
            Json::parse(R"({"imported":0,"skipped":0,"errors":[]})"));
}

// Files are written many to a transaction, each inside a savepoint of its own: a file that the
// database refuses is undone alone, also when its failure ends the whole transaction, and the
// other files of its batch stay imported. Enough files for three batches.
TEST_F(TransferCommands, AFailedFileIsUndoneAloneInsideItsBatch) {
  // ABORT undoes just the failing statement, while ROLLBACK ends the whole transaction and takes
  // the savepoints and the batch's earlier files with it; those must be stored again, since the
  // test expects each of them.
  exec(R"(
    CREATE TRIGGER refuse BEFORE INSERT ON notes WHEN new.title LIKE 'abort%'
      BEGIN SELECT RAISE(ABORT, 'refused'); END;
    CREATE TRIGGER refuse_all BEFORE INSERT ON notes WHEN new.title LIKE 'rollback%'
      BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END;
  )");
  std::vector<std::string> paths, titles, errors;
  // Aborts fall on 5, 42, 79 and 116 and rollbacks on 20, 73 and 126; with the missing file 70,
  // 142 notes remain.
  for (int i = 0; i < 150; ++i) {
    std::string title = i % 37 == 5    ? fmt::format("abort {}", i)
                        : i % 53 == 20 ? fmt::format("rollback {}", i)
                                       : fmt::format("note {}", i);
    fs::path p = dir / "md" / fmt::format("{:03}.md", i);
    write_file(p, fmt::format("# {}\n\nbody {}\n", title, i));
    // Removed again after writing, so that reading fails in the middle of the import; without a
    // text there is no title, and the error names the file, 070.
    if (i == 70) fs::remove(p);
    paths.push_back(p.string());
    if (i == 70) errors.push_back("070: 读取失败 - No such file or directory (os error 2)");
    else if (title.starts_with("abort")) errors.push_back(title + ": 导入失败 - 数据库错误: refused");
    else if (title.starts_with("rollback")) errors.push_back(title + ": 导入失败 - 数据库错误: rolled back");
    else titles.push_back(title);
  }
  auto result = ok("import_selected_files", Json{{"filePaths", paths}}.dump());
  EXPECT_EQ(result["imported"], titles.size());
  EXPECT_EQ(result["errors"], Json(errors));
  auto conn = state->db.lock();
  auto stored = (*conn)->query_list("SELECT title FROM notes ORDER BY id",
                                    [](const sqlite::Row& r) { return r.get<std::string>(0); });
  // Ids follow the order of the paths even though transactions were broken off on the way.
  EXPECT_EQ(*stored, titles);
  // Nothing of a refused file is left in the full-text index either.
  auto indexed = (*conn)->query_row("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'abort OR rollback OR body'",
                                    [](const sqlite::Row& r) { return r.get<std::int64_t>(0); });
  // Every stored note has the word body in its text, so the match counts each good note once, and
  // a leftover of a refused one would raise the number.
  EXPECT_EQ(*indexed, static_cast<std::int64_t>(titles.size()));
}

TEST_F(TransferCommands, ScanMarkdownFolder) {
  write_file(dir / "tree" / "a.md", "abc");
  write_file(dir / "tree" / "b.txt", "x");
  EXPECT_EQ(ok("scan_markdown_folder", Json{{"path", (dir / "tree").string()}}.dump()),
            Json::parse(R"([{"path":)" + quoted(dir / "tree" / "a.md") + R"(,"name":"a","size":3}])"));
  EXPECT_EQ(fails("scan_markdown_folder", Json{{"path", "/no/such"}}.dump()), "参数无效: 路径不是文件夹: /no/such");
}

TEST_F(TransferCommands, OpenMarkdownFileKeepsOneNotePerFile) {
  fs::path file = dir / "disk" / "Doc.md";
  write_file(file, "# Plan\nfirst");
  auto first = ok("open_markdown_file", Json{{"filePath", file.string()}}.dump());
  EXPECT_EQ(first, Json::parse(R"({"noteId":1,"wasSynced":false})"));
  auto n = note(1);
  EXPECT_EQ(n["title"], "Plan");
  EXPECT_EQ(n["source_file_type"], "md");
  // The canonical path identifies the file, so the symlinked path below leads back to the same
  // note.
  EXPECT_EQ(n["source_file_path"], fs::canonical(file).string());

  // Another form of the same path, and the unchanged file: same note, nothing written.
  exec("UPDATE notes SET updated_at = '2000-01-01 00:00:00'");
  fs::create_directory_symlink(dir / "disk", dir / "alias");
  auto again = ok("open_markdown_file", Json{{"filePath", (dir / "alias" / "." / "Doc.md").string()}}.dump());
  EXPECT_EQ(again, first);
  // The old date is still there, which shows that an unchanged file causes no write.
  EXPECT_EQ(note(1)["updated_at"], "2000-01-01 00:00:00");

  // A changed file wins over the note; the title stays.
  log::ScopedCapture logs;
  write_file(file, "# Other\nsecond");
  // wasSynced is true when the file's text replaced that of an existing note.
  EXPECT_EQ(ok("open_markdown_file", Json{{"filePath", file.string()}}.dump()),
            Json::parse(R"({"noteId":1,"wasSynced":true})"));
  n = note(1);
  EXPECT_EQ(n["content"], "# Other\nsecond");
  EXPECT_EQ(n["title"], "Plan");
  EXPECT_NE(n["updated_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(
      logs->messages("lorewell_lib::services::import"),
      std::vector<std::string>{"[open-md] 检测到 " + fs::canonical(file).string() + " 内容变化，已同步到笔记 #1"});

  // A trashed note no longer stands for the file.
  exec("UPDATE notes SET is_deleted = 1 WHERE id = 1");
  // A new note is made, number 2, instead of bringing the trashed one back.
  EXPECT_EQ(ok("open_markdown_file", Json{{"filePath", file.string()}}.dump())["noteId"], 2);
}

TEST_F(TransferCommands, OpenMarkdownFileFailures) {
  write_file(dir / "blank.md", "  \n\n");
  write_file(dir / "untitled.md", "plain");
  auto blank = (dir / "blank.md").string();
  EXPECT_EQ(fails("open_markdown_file", Json{{"filePath", blank}}.dump()), "参数无效: 文件内容为空: " + blank);
  auto missing = (dir / "missing.md").string();
  EXPECT_EQ(fails("open_markdown_file", Json{{"filePath", missing}}.dump()),
            "读取文件失败: " + missing + " (No such file or directory (os error 2))");
  // /dev/zero never ends, so it has to be refused by its kind before any attempt to read it to the
  // end.
  EXPECT_TRUE(
      fails("open_markdown_file", R"({"filePath": "/dev/zero"})").starts_with("读取文件失败: /dev/zero (不是普通文件"));
  // Joining '' turns the count into text for column; none of the refused files left a note.
  EXPECT_EQ(column("SELECT COUNT(*) || '' FROM notes"), "0");
  ok("open_markdown_file", Json{{"filePath", (dir / "untitled.md").string()}}.dump());
  EXPECT_EQ(note(1)["title"], "untitled");
}

TEST_F(TransferCommands, TakePendingOpenPathOnce) {
  EXPECT_EQ(ok("take_pending_open_md_path"), Json(nullptr));
  **state->pending_md_path.lock() = "/home/u/Readme.MD";
  // Taking the path also clears it, so the second call gets null.
  EXPECT_EQ(ok("take_pending_open_md_path"), "/home/u/Readme.MD");
  EXPECT_EQ(ok("take_pending_open_md_path"), Json(nullptr));
  // Marks the lock as if a holder had failed; the command then reports that and does not hand out
  // a value.
  state->pending_md_path.lock()->poison();
  EXPECT_EQ(fails("take_pending_open_md_path"), "poisoned lock: another task failed inside");
}

TEST_F(TransferCommands, AttachSourceFileAndResolveIt) {
  exec("INSERT INTO notes (title, content) VALUES ('n', '')");
  write_file(dir / "in" / "word.docx", "DOCX");
  auto source = (dir / "in" / "word.docx").string();
  // The lambda holds source by reference, so the later assignment to /dev/zero changes what it
  // sends.
  auto args = [&](std::int64_t id, const std::string& type) {
    return Json{{"noteId", id}, {"sourcePath", source}, {"fileType", type}}.dump();
  };
  // Under umask 022 a new file would usually get mode 0644, so 0600 shows that the command sets
  // the mode itself. The umask belongs to the whole process and is put back afterwards.
  mode_t old_umask = ::umask(022);
  EXPECT_EQ(ok("attach_source_file", args(1, "docx")), "sources/1.docx");
  ::umask(old_umask);
  EXPECT_EQ(*files::read_regular_file(dir / "sources" / "1.docx"), "DOCX");
  EXPECT_EQ(testing::file_mode(dir / "sources" / "1.docx"), 0600u);
  auto absolute = (dir / "sources" / "1.docx").string();
  EXPECT_EQ(ok("get_source_file_absolute_path", R"({"noteId": 1})"), absolute);
  EXPECT_EQ(ok("get_pdf_absolute_path", R"({"noteId": 1})"), absolute);

  // The type is matched exactly and checked before copying, so no file appears.
  EXPECT_EQ(fails("attach_source_file", args(1, "DOCX")), "不支持的文件类型: DOCX");
  EXPECT_FALSE(fs::exists(dir / "sources" / "1.DOCX"));
  EXPECT_EQ(fails("attach_source_file", args(7, "pdf")), "未找到: 笔记 7 不存在");
  // The copy is made before the note is looked up, so it exists although note 7 does not.
  EXPECT_TRUE(fs::exists(dir / "sources" / "7.pdf"));
  source = "/dev/zero";
  EXPECT_TRUE(fails("attach_source_file", args(1, "doc")).starts_with("拷贝源文件失败: 不是普通文件"));

  // Gone file, no source, missing note, absolute stored path.
  fs::remove(dir / "sources" / "1.docx");
  // The note still names sources/1.docx, but with the file gone the answer is null and not a dead
  // path.
  EXPECT_EQ(ok("get_source_file_absolute_path", R"({"noteId": 1})"), Json(nullptr));
  exec("INSERT INTO notes (title, content) VALUES ('plain', '')");
  EXPECT_EQ(ok("get_source_file_absolute_path", R"({"noteId": 2})"), Json(nullptr));
  EXPECT_EQ(fails("get_source_file_absolute_path", R"({"noteId": 99})"), "笔记 99 不存在");
  write_file(dir / "elsewhere.md", "x");
  exec("UPDATE notes SET source_file_path = '" + (dir / "elsewhere.md").string() + "' WHERE id = 2");
  // An absolute stored path is returned as it is, whereas a relative one such as sources/1.docx is
  // resolved against the data directory.
  EXPECT_EQ(ok("get_pdf_absolute_path", R"({"noteId": 2})"), (dir / "elsewhere.md").string());
}

TEST_F(TransferCommands, ReadFileAsBase64) {
  write_file(dir / "empty", "");
  write_file(dir / "three", "abc");
  EXPECT_EQ(ok("read_file_as_base64", Json{{"path", (dir / "empty").string()}}.dump()), "");
  EXPECT_EQ(ok("read_file_as_base64", Json{{"path", (dir / "three").string()}}.dump()), "YWJj");
  EXPECT_EQ(fails("read_file_as_base64", Json{{"path", (dir / "none").string()}}.dump()),
            "No such file or directory (os error 2)");
  EXPECT_TRUE(fails("read_file_as_base64", R"({"path": "/dev/zero"})").starts_with("不是普通文件"));
  EXPECT_TRUE(fails("read_file_as_base64", Json{{"path", dir.path().string()}}.dump()).starts_with("不是普通文件"));
}

TEST_F(TransferCommands, PdfImportAndExportThroughTheHandler) {
  fs::path pdf = testing::source_dir() / "tests" / "fixtures" / "pdf" / "hello.pdf";
  mode_t old_umask = ::umask(022);
  // Each path gets a row of its own, in the order given, with either a note or an error.
  auto rows = ok("import_pdfs", Json{{"paths", {pdf.string(), "/no/such.pdf"}}}.dump());
  ::umask(old_umask);
  EXPECT_EQ(rows, Json::parse(R"([{"sourcePath":)" + quoted(pdf) +
                              R"(,"noteId":1,"title":"hello","error":null},{"sourcePath":"/no/such.pdf","noteId":null,)"
                              R"("title":null,"error":"未找到: PDF 文件不存在: /no/such.pdf"}])"));
  EXPECT_EQ(ok("get_pdf_absolute_path", R"({"noteId": 1})"), (dir / "pdfs" / "1.pdf").string());
  EXPECT_EQ(testing::file_mode(dir / "pdfs" / "1.pdf"), 0600u);
  EXPECT_EQ(ok("import_pdfs", R"({"paths": []})"), Json::array());
  EXPECT_TRUE(fails("import_pdfs", R"({"folderId": 1})").starts_with("invalid args `paths` for command `import_pdfs`"));

  auto out = dir / "export";
  auto result = ok("export_notes", Json{{"outputDir", out.string()}, {"folderId", nullptr}}.dump());
  EXPECT_EQ(result, Json::parse(R"({"exported":1,"errors":[],"output_dir":)" + quoted(out) + "}"));
  // The note has no folder, so it goes into the subfolder 未分类.
  EXPECT_TRUE(fs::exists(out / "未分类" / "hello.md"));
  EXPECT_EQ(ok("export_single_note", Json{{"id", 1}, {"filePath", (dir / "one.md").string()}}.dump()), Json(nullptr));
  EXPECT_EQ(fails("export_single_note", Json{{"id", 5}, {"filePath", (dir / "x.md").string()}}.dump()),
            "未找到: 笔记 5 不存在");
  // A relative path would write under the process's working directory: refused, nothing written.
  const std::string relative = "lw-relative-export-" + std::to_string(::getpid());
  // The process id in the name keeps an entry left by something else from confusing the exists
  // checks below.
  EXPECT_EQ(fails("export_notes", Json{{"outputDir", relative}}.dump()), "导出路径必须是绝对路径: " + relative);
  EXPECT_EQ(fails("export_single_note", Json{{"id", 1}, {"filePath", relative + ".md"}}.dump()),
            "导出路径必须是绝对路径: " + relative + ".md");
  EXPECT_FALSE(fs::exists(relative));
  EXPECT_FALSE(fs::exists(relative + ".md"));
}

// LibreOffice is slow to start: this is the one test that runs it for a real conversion.
TEST_F(TransferCommands, ConvertsARealDocWithLibreOffice) {
  if (services::converter::find_soffice().empty()) GTEST_SKIP() << "LibreOffice is not installed";
  EXPECT_EQ(ok("get_converter_status"), "libre-office");

  auto diag = ok("diagnose_doc_converter");
  EXPECT_EQ(diag["libreOfficePath"], "soffice");
  EXPECT_EQ(diag["active"], "libre-office");
  ASSERT_EQ(diag["comAttempts"].size(), 6u);
  EXPECT_EQ(diag["comAttempts"][0], Json::parse(R"({"progid":"Word.Application","ok":false,
                                                    "error":"Windows COM 自动化仅在 Windows 上可用"})"));

  // Make a genuine .doc from a small text file.
  fs::path work = dir / "doc";
  write_file(work / "Quarterly report.txt", "Quarterly report\nFigures for the first quarter.\n");
  // A profile of its own keeps this run apart from the user's LibreOffice, where a running
  // instance could take over the request.
  auto made = services::process::run(
      "soffice",
      {"-env:UserInstallation=file://" + (work / "profile").string(), "--headless", "--convert-to", "doc", "--outdir",
       work.string(), (work / "Quarterly report.txt").string()},
      {.timeout = std::chrono::minutes(3)});
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_EQ(made->exit_code, 0) << made->err;
  fs::path doc = work / "Quarterly report.doc";
  ASSERT_TRUE(fs::exists(doc));

  auto encoded = ok("convert_doc_to_docx_base64", Json{{"path", doc.string()}}.dump());
  ASSERT_TRUE(encoded.is_string());
  auto docx = base64::decode(encoded.get<std::string>());
  ASSERT_TRUE(docx);
  // A .docx is a ZIP archive: it starts with this signature, and its entry names are stored
  // uncompressed, so a plain search finds one.
  EXPECT_TRUE(docx->starts_with("PK\x03\x04"));
  EXPECT_NE(docx->find("word/document.xml"), std::string::npos);
  auto folder = services::converter::conversion_dir();
  ASSERT_TRUE(folder);
  // The converted file is temporary and must be gone once its bytes are in the reply.
  EXPECT_FALSE(fs::exists(*folder / "Quarterly report.docx"));

  EXPECT_EQ(fails("convert_doc_to_docx_base64", Json{{"path", (work / "gone.doc").string()}}.dump()),
            "未找到: 源文件不存在: " + (work / "gone.doc").string());
}

}  // namespace
}  // namespace lorewell::commands
