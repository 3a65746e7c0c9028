/*
 * Tests the export of notes from the database to Markdown files. A full export turns folders into
 * directories, gives daily notes and notes without a folder directories of their own, reports each
 * file it has written and ends with one done event; a note that cannot be written becomes an error
 * entry while the rest go on. The cases fill the database through SQL, export into a temporary
 * folder and mostly compare the resulting tree, so names, contents and stray files are checked
 * together. Others cover name cleaning, links leading out of the folder and picture addresses from
 * another data folder.
 */
#include "services/export.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "support/command_driver.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/percent_encoding.hpp"

namespace lorewell::services::export_md {
namespace {

namespace fs = std::filesystem;

// Reserved characters become underscores, white space at the ends goes, and an empty rest gets the
// fallback name. Two dots come through unchanged here; turning them into __ is left to
// safe_component.
TEST(SanitizeFileName, Cases) {
  struct {
    std::string in, out;
  } cases[] = {
      {"a/b:c?", "a_b_c_"}, {"\\*\"<>|", "______"}, {"  padded  ", "padded"}, {"   ", "未命名"},
      {"", "未命名"},       {"..", ".."},           {"CON", "CON"},           {"笔记\t", "笔记"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

// Only . and .. mean something to the file system, so their dots are replaced while three dots
// stay. Control characters become underscores, and a byte that is not UTF-8 becomes U+FFFD.
TEST(SafeComponent, NeverLeavesItsFolder) {
  struct {
    std::string in, out;
  } cases[] = {
      {"..", "__"},
      {".", "_"},
      {"...", "..."},
      {"a\nb\x1b[0m\x7f", "a_b_[0m_"},
      {"2024/05/01", "2024_05_01"},
      {"", "未命名"},
      {"bad\xff", "bad\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_component(c.in), c.out) << c.in;

  // Long names are cut at a character boundary so that the file system takes them.
  std::string long_title;
  // 120 characters of three bytes make 360 bytes, more than the 255 that common file systems allow
  // for one name.
  for (int i = 0; i < 120; ++i) long_title += "长";
  std::string cut = safe_component(long_title);
  // The 40 bytes held back leave room for what is put around a name: .md, a number such as (2),
  // and the dot, hex digits and .tmp of a temporary file.
  EXPECT_LE(cut.size(), 255u - 40);
  // A remainder would mean that a character was cut apart.
  EXPECT_EQ(cut.size() % 3, 0u);
  EXPECT_TRUE(cut.ends_with("长"));
}

class Export : public testing::CommandDriver {
 protected:
  void SetUp() override {
    CommandDriver::SetUp();
    // Only named here, not created, so the export has to make it.
    out = dir / "out";
  }

  // Every regular file under `root`, relative, with its content.
  static std::map<std::string, std::string> tree(const fs::path& root) {
    // The map sorts by path, so a comparison does not depend on the order of the directory walk.
    // Hidden files are listed too, which makes leftover temporary files show up.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = *files::read_regular_file(e.path());
    return files;
  }

  Result<ExportResult> run(std::optional<std::int64_t> folder = std::nullopt) {
    return export_notes(app, *state, out.string(), folder);
  }

  fs::path out;
};

TEST_F(Export, MirrorsFoldersAndSendsProgress) {
  // The distinct updated_at values fix the order, newest first, which the progress checks below
  // rely on. The daily note has a folder yet goes to the daily directory, the one without a date
  // becomes unknown.md, and the trashed one is left out, so five of six are exported.
  exec(R"(
    INSERT INTO folders (id, name, parent_id) VALUES (1, 'Work', NULL), (2, 'Projects', 1), (3, 'a|b', NULL);
    INSERT INTO notes (title, content, folder_id, updated_at) VALUES ('Plan', 'plan text', 2, '2024-01-05');
    INSERT INTO notes (title, content, folder_id, updated_at) VALUES ('a/b:c?', 'odd', 3, '2024-01-04');
    INSERT INTO notes (title, content, is_daily, daily_date, folder_id, updated_at)
      VALUES ('日记', 'daily', 1, '2024-05-01', 1, '2024-01-03');
    INSERT INTO notes (title, content, is_daily, updated_at) VALUES ('无日期', 'undated', 1, '2024-01-02');
    INSERT INTO notes (title, content, updated_at) VALUES ('   ', 'loose', '2024-01-01');
    INSERT INTO notes (title, content, is_deleted) VALUES ('Trashed', 'gone', 1);
  )");
  auto r = run();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exported, 5u);
  EXPECT_TRUE(r->errors.empty());
  EXPECT_EQ(r->output_dir, out.string());
  EXPECT_EQ(tree(out), (std::map<std::string, std::string>{
                           {"Work/Projects/Plan.md", "plan text"},
                           {"a_b/a_b_c_.md", "odd"},
                           {"每日笔记/2024-05-01.md", "daily"},
                           {"每日笔记/unknown.md", "undated"},
                           {"未分类/未命名.md", "loose"},
                       }));

  auto progress = events->payloads("export:progress");
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress[0], Json::parse(R"({"current":1,"total":5,"file_name":"Plan.md"})"));
  EXPECT_EQ(progress[4]["file_name"], "未命名.md");
  auto done = events->payloads("export:done");
  ASSERT_EQ(done.size(), 1u);
  // Listeners get the same result as the caller, and no event may follow it.
  EXPECT_EQ(done[0], Json(*r));
  EXPECT_EQ(events->events().back().name, "export:done");
}

TEST_F(Export, EmptyLibraryMakesOnlyTheFolder) {
  auto r = run();
  ASSERT_TRUE(r);
  // The path is pasted into JSON text, so it must hold nothing that JSON would escape.
  EXPECT_EQ(Json(*r), Json::parse(R"({"exported":0,"errors":[],"output_dir":")" + out.string() + R"("})"));
  EXPECT_TRUE(fs::is_directory(out));
  // Directories appear only when a note needs them, so not even the one for loose notes is made.
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_TRUE(events->payloads("export:progress").empty());
  EXPECT_EQ(events->payloads("export:done").size(), 1u);
}

TEST_F(Export, HostileNamesStayInsideTheFolder) {
  // The hex of 120 zero bytes is 00 written 120 times, and replacing each pair gives a title of
  // 120 three-byte characters. Folder 2, named with one dot, lies under folder 1, named with two.
  exec(R"(
    INSERT INTO folders (id, name) VALUES (1, '..'), (2, '.'), (3, 'ctl' || char(10) || 'x');
    UPDATE folders SET parent_id = 1 WHERE id = 2;
    INSERT INTO notes (title, content, folder_id) VALUES ('../../escape', 'one', 2);
    INSERT INTO notes (title, content, folder_id) VALUES ('..', 'two', 1);
    INSERT INTO notes (title, content, folder_id) VALUES ('bell' || char(7), 'three', 3);
    INSERT INTO notes (title, content, is_daily, daily_date) VALUES ('d', 'four', 1, '../../../daily');
    INSERT INTO notes (title, content) VALUES (replace(hex(zeroblob(120)), '00', '长'), 'five');
  )");
  // Three levels deep, so that names climbing out would still land under dir, where the walk below
  // finds them. Taken literally, the first note would end up as escape.md directly in dir.
  fs::path nested = dir / "a" / "b" / "out";
  auto r = export_notes(app, *state, nested.string(), std::nullopt);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exported, 5u) << (r->errors.empty() ? "" : r->errors[0]);
  std::set<std::string> names;
  // Walks all of dir and not just the export folder, otherwise a file written outside would go
  // unnoticed.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file() && e.path().extension() == ".md") {
      EXPECT_TRUE(paths::is_within(nested, e.path())) << e.path();
      names.insert(fs::relative(e.path(), nested).string());
    }
  // A title longer than a file name may be is cut, not lost.
  // 66 characters of three bytes: the most within 200 bytes.
  std::string long_stem;
  for (int i = 0; i < 66; ++i) long_stem += "长";
  std::string long_name = "未分类/" + long_stem + ".md";
  EXPECT_EQ(names, (std::set<std::string>{"__/_/.._.._escape.md", "__/__.md", "ctl_x/bell_.md",
                                          "每日笔记/.._.._.._daily.md", long_name}));
}

TEST_F(Export, FolderCycleEnds) {
  // Both rows are inserted without a parent first, as neither could name the other before it
  // exists.
  exec(R"(
    INSERT INTO folders (id, name) VALUES (1, 'A'), (2, 'B');
    UPDATE folders SET parent_id = 2 WHERE id = 1;
    UPDATE folders SET parent_id = 1 WHERE id = 2;
    INSERT INTO notes (title, content, folder_id) VALUES ('n', 'x', 1);
  )");
  auto r = run();
  ASSERT_TRUE(r);
  // Going up from A leads to B and then to A again, where the walk must stop. Read from the top
  // down, that is B/A.
  EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"B/A/n.md", "x"}}));
}

TEST_F(Export, NotesSharingAFileNameBothSurvive) {
  // Names are given out newest first and compared without regard to case, since some file systems
  // treat Plan.md and plan.md as one file. The second note therefore becomes plan (2).md. The
  // third finds its own title taken by that and gets another suffix. The last is trimmed to Plan,
  // finds 2 in use and takes 3.
  exec(R"(
    INSERT INTO notes (title, content, updated_at) VALUES ('Plan', 'newest', '2024-03-01');
    INSERT INTO notes (title, content, updated_at) VALUES ('plan', 'middle', '2024-02-01');
    INSERT INTO notes (title, content, updated_at) VALUES ('Plan (2)', 'titled so', '2024-01-15');
    INSERT INTO notes (title, content, updated_at) VALUES (' Plan ', 'oldest', '2024-01-01');
  )");
  auto r = run();
  ASSERT_TRUE(r);
  auto files = tree(out);
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {"未分类/Plan.md", "newest"},
                       {"未分类/plan (2).md", "middle"},
                       {"未分类/Plan (2) (2).md", "titled so"},
                       {"未分类/Plan (3).md", "oldest"},
                   }));
  EXPECT_EQ(r->exported, files.size());

  // Exporting again replaces the same files and leaves no temporary ones.
  exec("UPDATE notes SET content = 'changed' WHERE title = 'Plan'");
  // The numbering starts afresh with each export and does not step around files already on disk;
  // otherwise this run would add Plan (2).md and more.
  ASSERT_TRUE(run());
  files = tree(out);
  EXPECT_EQ(files.size(), 4u);
  EXPECT_EQ(files["未分类/Plan.md"], "changed");
}

TEST_F(Export, FolderFilterTakesOnlyItsOwnNotesUnderTheFullPath) {
  // The filter names the middle folder: the notes above and below it are left out, but the parents
  // are still needed for the path.
  exec(R"(
    INSERT INTO folders (id, name, parent_id) VALUES (1, 'Top', NULL), (2, 'Mid', 1), (3, 'Low', 2);
    INSERT INTO notes (title, content, folder_id) VALUES ('in mid', 'm', 2), ('in low', 'l', 3), ('in top', 't', 1);
  )");
  auto r = run(2);
  ASSERT_TRUE(r);
  EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"Top/Mid/in mid.md", "m"}}));
}

TEST_F(Export, UnwritableNotesAreCountedAsErrorsAndTheRestGoOn) {
  exec(R"(
    INSERT INTO folders (id, name) VALUES (1, 'Blocked'), (2, 'Link');
    INSERT INTO notes (title, content, folder_id, updated_at) VALUES ('first', 'a', 1, '2024-01-03');
    INSERT INTO notes (title, content, updated_at) VALUES ('second', 'b', '2024-01-02');
    INSERT INTO notes (title, content, folder_id, updated_at) VALUES ('third', 'c', 2, '2024-01-01');
  )");
  // Day 00 is no real date, but as text it sorts below the third note's, so this one comes last
  // and has to succeed after three failures.
  exec("INSERT INTO notes (title, content, updated_at) VALUES ('fourth', 'd', '2024-01-00')");
  // A directory holds the name of the file, so the folder can be made but the write fails. That
  // gives another message than a folder that cannot be made.
  fs::create_directories(out / "未分类" / "second.md");
  std::ofstream(out / "Blocked") << "a file where the folder goes";
  // A link already in the chosen folder does not carry the export out of it.
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", out / "Link");

  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exported, 1u);
  ASSERT_EQ(r->errors.size(), 3u);
  EXPECT_TRUE(r->errors[0].starts_with("first: 创建目录失败 - ")) << r->errors[0];
  EXPECT_TRUE(r->errors[1].starts_with("second: 写入失败 - ")) << r->errors[1];
  EXPECT_TRUE(r->errors[2].starts_with("third: 创建目录失败 - ")) << r->errors[2];
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // Only the file that was written had a progress event; positions still advance.
  auto progress = events->payloads("export:progress");
  ASSERT_EQ(progress.size(), 1u);
  // The position counts notes and not written files: three failed before this one, so the only
  // event says 4 of 4.
  EXPECT_EQ(progress[0], Json::parse(R"({"current":4,"total":4,"file_name":"fourth.md"})"));
}

TEST_F(Export, LinksLeadingOutMakeNothingOutside) {
  // In the first two cases more folders lie below the link. A check made only after creating the
  // whole path would already have left Sub outside, which is why outside must stay empty. Alias
  // shows that a link staying within the output is followed.
  fs::path outside = dir / "outside";
  struct {
    const char* folders;  // the note's folder path, top down
    const char* link;     // a folder of the output that is a link
    bool link_inside;     // the link leads to out/Real instead of outside
    const char* written;  // where the file lands, relative to out; null: refused
  } cases[] = {
      {"Away/Sub/Deep", "Away", false, nullptr},
      {"Work/Away/Sub", "Work/Away", false, nullptr},
      {"Away", "Away", false, nullptr},
      {"Alias/Sub", "Alias", true, "Real/Sub/n.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folders);
    // Each case starts from nothing, as a link left by the one before would make
    // create_directory_symlink throw. remove_all deletes a link itself and not what it points to.
    fs::remove_all(out);
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::create_directories(out / "Real");
    fs::path link = out / c.link;
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(c.link_inside ? out / "Real" : outside, link);
    exec("DELETE FROM notes; DELETE FROM folders");
    // 0 stands for no parent yet; SQLite numbers rows of such a table from 1.
    std::int64_t parent = 0;
    std::string rest = c.folders;
    // Cuts the path at its slashes. For the last part find returns npos, min lowers that to the
    // length, and from becomes length + 1, which ends the loop. Work/Away/Sub thus becomes three
    // rows, each the child of the one before.
    for (std::size_t from = 0; from <= rest.size();) {
      std::size_t to = std::min(rest.find('/', from), rest.size());
      exec(fmt::format("INSERT INTO folders (name, parent_id) VALUES ('{}', {})", rest.substr(from, to - from),
                       parent ? std::to_string(parent) : "NULL"));
      // The id belongs to the connection, so exec must have inserted through this same one. The
      // lock is a temporary released at the end of the statement, before the next exec.
      parent = state->db.lock().value()->last_insert_rowid();
      from = to + 1;
    }
    // After the loop, parent is the deepest folder, and the note goes there.
    exec(fmt::format("INSERT INTO notes (title, content, folder_id) VALUES ('n', 'x', {})", parent));

    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_TRUE(fs::is_empty(outside));
    if (c.written) {
      EXPECT_EQ(r->exported, 1u) << (r->errors.empty() ? "" : r->errors[0]);
      EXPECT_EQ(*files::read_regular_file(out / c.written), "x");
    } else {
      ASSERT_EQ(r->errors.size(), 1u);
      EXPECT_TRUE(r->errors[0].starts_with("n: 创建目录失败 - 目录不在导出文件夹内")) << r->errors[0];
    }
  }
}

TEST_F(Export, LeftoversOfAnInterruptedExportAreRemoved) {
  exec("INSERT INTO notes (title, content) VALUES ('Plan', 'x')");
  fs::create_directories(out / "未分类");
  // A temporary file is named with a leading dot, the .md name, eight hex digits and .tmp. This
  // one belongs to a note exported now and the next to no note at all; both must go.
  std::ofstream(out / "未分类" / ".Plan.md.0123abcd.tmp") << "half";
  std::ofstream(out / "未分类" / ".Other.md.89abcdef.tmp") << "half";
  // Not of our naming, or not of an export: kept.
  for (const char* keep : {".Plan.md.tmp", ".notes.txt.0123abcd.tmp", "Plan.md.0123abcd.tmp"})
    std::ofstream(out / "未分类" / keep) << "mine";
  ASSERT_TRUE(run());
  // Each kept name lacks one mark of a temporary file: the hex digits, the .md before them, or the
  // leading dot.
  EXPECT_EQ(tree(out), (std::map<std::string, std::string>{
                           {"未分类/Plan.md", "x"},
                           {"未分类/.Plan.md.tmp", "mine"},
                           {"未分类/.notes.txt.0123abcd.tmp", "mine"},
                           {"未分类/Plan.md.0123abcd.tmp", "mine"},
                       }));
}

// Checks, as each progress event arrives, that the file it names is already on disk.
class WrittenBeforeReported : public EventSink {
 public:
  explicit WrittenBeforeReported(fs::path dir) : dir_(std::move(dir)) {}
  // Runs inside the export's own call, so it sees the disk as it is at that moment. The bare file
  // name is enough to find the file because the notes of this test have no folder and share one
  // directory.
  Delivery emit(std::string_view event, const Json& payload) override {
    if (event != "export:progress") return {};
    std::string name = payload["file_name"];
    auto content = files::read_regular_file(dir_ / name);
    // The content is compared as well, so a file that exists but is not yet filled counts as late.
    if (!content || *content != "content of " + name) late.push_back(name);
    ++reported;
    return {};
  }
  // Names reported too early, kept for the failure message.
  std::vector<std::string> late;
  std::size_t reported = 0;

 private:
  fs::path dir_;
};

TEST_F(Export, ProgressFollowsTheWrites) {
  for (int i = 0; i < 200; ++i)
    exec(fmt::format("INSERT INTO notes (title, content) VALUES ('n{0}', 'content of n{0}.md')", i));
  // The sink looks in the directory for loose notes, which does not exist until the export makes
  // it.
  auto sink = std::make_shared<WrittenBeforeReported>(out / "未分类");
  AppHandle::Services services;
  // This handle carries its own sink, separate from the fixture's app.
  services.events = sink;
  auto r = export_notes(AppHandle(std::move(services)), *state, out.string(), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(sink->reported, 200u);
  // The streamed text is evaluated only when the check fails, so late[0] is read only when there
  // is an entry.
  EXPECT_TRUE(sink->late.empty()) << sink->late.size() << " reported before written, first " << sink->late[0];
}

TEST_F(Export, WholeExportFailsBeforeTheFirstFile) {
  exec("INSERT INTO notes (title, content) VALUES ('n', 'x')");
  std::ofstream(dir / "file") << "x";
  // A directory cannot be made below a regular file. With no output folder the export ends in an
  // error instead of listing one per note.
  auto io = export_notes(app, *state, (dir / "file" / "out").string(), std::nullopt);
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind(), AppError::Kind::Io);

  // A row that cannot be read fails the export; nothing is written and no done event is sent.
  exec("UPDATE notes SET content = x'ff' WHERE title = 'n'");
  exec("UPDATE notes SET title = 5");
  auto bad = run();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), AppError::Kind::Database);
  // is_empty throws for a missing path, so this also requires that the folder was made. Being
  // empty shows that the rows were read before the first write.
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_TRUE(events->payloads("export:done").empty());

  // Locking the database fails from here on, so this must stay the last step of the test.
  state->db.lock()->poison();
  EXPECT_EQ(run().error().text(), "poisoned lock: another task failed inside");
}

TEST_F(Export, SingleNote) {
  exec(R"(
    INSERT INTO notes (title, content) VALUES ('n', 'single content');
    INSERT INTO notes (title, content, is_deleted) VALUES ('t', 'trashed', 1);
  )");
  // Neither new nor folder exists yet; the export has to make both.
  fs::path target = dir / "new" / "folder" / "n.md";
  ASSERT_TRUE(export_single_note(*state, 1, target.string()));
  EXPECT_EQ(*files::read_regular_file(target), "single content");
  // 2 is the trashed note and 99 was never inserted. Both get the same answer, so a note in the
  // trash counts as missing.
  for (std::int64_t id : {2, 99}) {
    auto r = export_single_note(*state, id, (dir / "x.md").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("未找到: 笔记 {} 不存在", id));
  }
  // The note is looked up before anything is created at the target.
  EXPECT_FALSE(fs::exists(dir / "x.md"));
  // A target that is there and is not a regular file is refused, and stays what it was.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(target, dir / "link.md");
  // The link is refused although it leads to the regular file written above: the name itself is
  // judged, not what it points to.
  for (const fs::path& other : {dir / "new", dir / "fifo", dir / "link.md"}) {
    auto refused = export_single_note(*state, 1, other.string());
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().text(), "IO 错误: 导出目标不是普通文件: " + other.string());
  }
  EXPECT_TRUE(fs::is_directory(dir / "new" / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
}

// A library taken in from another computer names its pictures by that computer's data folder:
// the exported text names this folder's file of the same relative path; other addresses, and the
// stored text, stay as they are.
TEST_F(Export, PicturesOfAnotherDataFolderAreNamedByThisOne) {
  // Slashes are encoded too, so a whole path forms one segment after /asset/.
  auto enc = [](const fs::path& p) { return percent::encode(p.native(), percent::kUriComponentKept); };
  const fs::path here = state->data_dir;
  const fs::path mine = here / "lw_assets/images/3/20240101000000_000000001.png";
  // Only the part from lw_assets/images onward carries over and is put below data_dir. What stands
  // before /asset/, such as host and port, stays, and so does the text after the address. The case
  // with .. is left alone: moved here, it would name app.db in the data folder instead of a
  // picture.
  struct {
    std::string stored, exported;
  } cases[] = {
      {"![p](/asset/" + enc("/home/old/.local/share/lw/lw_assets/images/3/a.png") + ")",
       "![p](/asset/" + enc(here / "lw_assets/images/3/a.png") + ")"},
      {"<img src=\"http://127.0.0.1:5/asset/" + enc("/home/u (old)/lw/lw_assets/images/4/b c.png") + "\" width=\"90\">",
       "<img src=\"http://127.0.0.1:5/asset/" + enc(here / "lw_assets/images/4/b c.png") + "\" width=\"90\">"},
      {"![x](/asset/" + enc("/srv/u (old)/lw_assets/images/5/c.png") + ") and text",
       "![x](/asset/" + enc(here / "lw_assets/images/5/c.png") + ") and text"},
      // Already this folder's, not a picture, not an address of a file, not decodable.
      {"![m](/asset/" + enc(mine) + ")", "![m](/asset/" + enc(mine) + ")"},
      {"[pdf](/asset/" + enc("/home/old/lw/pdfs/1.pdf") + ")", "[pdf](/asset/" + enc("/home/old/lw/pdfs/1.pdf") + ")"},
      {"/asset/%2Fhome%2Fold%2Flw_assets%2Fimages", "/asset/%2Fhome%2Fold%2Flw_assets%2Fimages"},
      {"/asset/%2Fold%2Flw_assets%2Fimages%2F..%2F..%2Fapp.db",
       "/asset/%2Fold%2Flw_assets%2Fimages%2F..%2F..%2Fapp.db"},
      {"/asset/%zz%2Flw_assets%2Fimages%2F1%2Fa.png", "/asset/%zz%2Flw_assets%2Fimages%2F1%2Fa.png"},
  };
  // All cases share one note, a line each, so rewriting one address must not disturb its
  // neighbours.
  std::string stored, exported;
  for (const auto& c : cases) {
    stored += c.stored + "\n";
    exported += c.exported + "\n";
  }
  {
    // conn holds the database lock until the block ends, and run needs that lock afterwards. The
    // text is bound as a parameter, so it needs no SQL quoting.
    auto conn = state->db.lock();
    ASSERT_TRUE((*conn)->execute("INSERT INTO notes (title, content) VALUES ('pictures', ?1)", stored));
  }
  ASSERT_TRUE(run());
  EXPECT_EQ(tree(out)["未分类/pictures.md"], exported);
  // The export of a single note must rewrite addresses exactly as the full export does.
  ASSERT_TRUE(export_single_note(*state, 1, (dir / "one.md").string()));
  EXPECT_EQ(*files::read_regular_file(dir / "one.md"), exported);
  // Read straight from the table: the rewriting belongs to the exported copy only.
  EXPECT_EQ(*(*state->db.lock())
                 ->query_row("SELECT content FROM notes WHERE id = 1",
                             [](const sqlite::Row& r) { return r.get<std::string>(0); }),
            stored);
}

}  // namespace
}  // namespace lorewell::services::export_md
