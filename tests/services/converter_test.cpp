/*
 * Tests turning a .doc file into .docx: the PowerShell text built for COM automation, the output
 * name, the private working folder and a run of the LibreOffice kind of converter. The text
 * helpers are compared with exact strings, so they need no Office. The conversion cases write a
 * shell script into a temporary folder and pass it as the converter program, which lets them
 * examine arguments, exit status, both output streams and leftover files without LibreOffice.
 * Script, source and output folder all live under one temporary folder held by the fixture.
 */
#include "services/converter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace lorewell::services::converter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// PowerShell reads U+2018, U+2019, U+201A and U+201B as single quotes just like the ASCII one, so
// each of them would end a single-quoted literal. Doubling the same character keeps it as text.
TEST(PowerShellQuoting, EveryKindOfSingleQuoteIsDoubled) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"it's", "it''s"},
      {"''", "''''"},
      {"\u2018a\u2019 \u201Ab\u201B", "\u2018\u2018a\u2019\u2019 \u201A\u201Ab\u201B\u201B"},
      // Double quotes and other typographic marks need nothing inside single quotes.
      {"\"x\" \u201Cy\u201D $z `w", "\"x\" \u201Cy\u201D $z `w"},
      {"C:\\Users\\o'neil\\doc.doc", "C:\\Users\\o''neil\\doc.doc"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_for_powershell(c.in), c.out) << c.in;
}

TEST(PowerShellQuoting, ScriptsCarryTheQuotedValues) {
  // The whole script is compared, since its order matters: Stop makes errors terminating, and Quit
  // sits in finally so that Word ends even when Open or SaveAs throws.
  EXPECT_EQ(com_convert_script("Word.Application", "C:\\a'b.doc", "C:\\t\\a'b.docx"),
            "$ErrorActionPreference='Stop'; $word = New-Object -ComObject 'Word.Application'; $word.Visible = $false; "
            "$word.DisplayAlerts = 0; try { $doc = $word.Documents.Open('C:\\a''b.doc', $false, $true); "
            "$doc.SaveAs([ref] 'C:\\t\\a''b.docx', [ref] 16); $doc.Close($false) } finally { $word.Quit() }");
  // The probe answers through its exit status: a failing New-Object lands in catch, which writes
  // the message to stderr and exits with 1.
  EXPECT_EQ(com_probe_script("x'y"),
            "$ErrorActionPreference='Stop'; try { $w = New-Object -ComObject 'x''y'; $w.Visible = $false; "
            "$w.DisplayAlerts = 0; $w.Quit() } catch { [Console]::Error.WriteLine($_.Exception.Message); exit 1 }");
}

TEST(DocxOutputPath, StemOfTheSourceInTheFolder) {
  EXPECT_EQ(*docx_output_path("/in/report.doc", "/out"), fs::path("/out/report.docx"));
  // Only the last extension is replaced, and a name without a dot is kept whole.
  EXPECT_EQ(*docx_output_path("/in/a.b.doc", "/out"), fs::path("/out/a.b.docx"));
  EXPECT_EQ(*docx_output_path("noext", "/out"), fs::path("/out/noext.docx"));
  // A path ending in a slash has an empty file name, so there is no stem to build on.
  auto bad = docx_output_path("/in/", "/out");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "源文件名无效");
}

TEST(ComProbe, ReportsUnavailableOffWindows) {
  auto probe = probe_com_prog_id("Word.Application");
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().detail(), "Windows COM 自动化仅在 Windows 上可用");
  EXPECT_FALSE(com_prog_id());
}

TEST(ConversionDir, PrivateToTheUserAndStable) {
  auto dir = conversion_dir();
  ASSERT_TRUE(dir) << dir.error().text();
  struct stat st {};
  // lstat does not follow links, so a symbolic link under this name fails the directory check
  // instead of passing for its target.
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // A bare fixed name would be claimed by every account sharing the temporary directory.
  EXPECT_NE(dir->filename(), "lw_doc_convert");
  EXPECT_EQ(dir->parent_path(), fs::temp_directory_path());
  // The name must not vary by call, and a folder already there has to be accepted.
  EXPECT_EQ(*conversion_dir(), *dir);
  // Made again when something removed it.
  fs::remove_all(*dir);
  auto again = conversion_dir();
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::is_directory(*again));
}

// A stand-in for soffice: a shell script given as the program.
class FakeConverter : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of its statement. That matters because Linux
  // refuses to execute a file still open for writing. The permissions call then sets the execute
  // bit.
  fs::path script(const std::string& body) {
    fs::path p = dir / "fake-soffice";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path source(const std::string& name = "report.doc", const std::string& bytes = "DOC BYTES") {
    fs::path p = dir / name;
    std::ofstream(p) << bytes;
    return p;
  }
  ConvertSetup setup(const fs::path& program, std::chrono::milliseconds timeout = 30s) {
    return {ConverterKind::LibreOffice, out, timeout, program.string()};
  }

  TempDir dir;
  // Initialised from dir, so it must stay declared after it. Nothing here creates it; the
  // conversion does.
  fs::path out = dir / "convert";
};

// Writes <outdir>/<stem>.docx from the input and records its arguments.
constexpr const char* kWritesDocx = R"(
for a in "$@"; do echo "$a"; done > "$(dirname "$0")/args"
while [ $# -gt 1 ]; do [ "$1" = --outdir ] && outdir=$2; shift; done
name=$(basename "$1"); { printf 'DOCX:'; cat "$1"; } > "$outdir/${name%.*}.docx")";

TEST_F(FakeConverter, ResultIsReadAndRemovedAndTheUserPathIsNeverPassedOn) {
  // The script shifts its arguments until one is left, the input, and keeps what followed
  // --outdir. The returned text therefore proves that the source bytes went through the program.
  auto docx = convert_doc_to_docx(source(), setup(script(kWritesDocx)));
  ASSERT_TRUE(docx) << docx.error().text();
  EXPECT_EQ(*docx, "DOCX:DOC BYTES");
  // Both the output and the copy of the source made for the converter must be gone once the call
  // returns.
  EXPECT_FALSE(fs::exists(out / "report.docx"));
  EXPECT_FALSE(fs::exists(out / "input" / "report.doc"));

  std::ifstream args(dir / "args");
  std::vector<std::string> got;
  for (std::string line; std::getline(args, line);) got.push_back(line);
  // The source lies directly in dir, yet the last argument names the copy under out/input.
  // UserInstallation gives the run a profile of its own, apart from an office session the user may
  // have open.
  std::vector<std::string> want = {"-env:UserInstallation=file://" + (out / "profile").string(),
                                   "--headless",
                                   "--convert-to",
                                   "docx",
                                   "--outdir",
                                   out.string(),
                                   (out / "input" / "report.doc").string()};
  EXPECT_EQ(got, want);
}

TEST_F(FakeConverter, Failures) {
  source();
  // An old result must never come back as the new one.
  fs::create_directories(out);
  // The first three cases exit with 0 and write nothing, so this file is what a careless lookup
  // would find.
  std::ofstream(out / "report.docx") << "stale";
  struct {
    std::string body;
    std::string error;
  } cases[] = {
      // A damaged file: LibreOffice ends well, writes nothing and says why on one stream or the other.
      {"echo 'Error: source file could not be loaded' >&2; exit 0",
       "LibreOffice 转换失败: 转换器没有生成输出文件（Error: source file could not be loaded）"},
      {"echo 'Error: source file could not be loaded'; exit 0",
       "LibreOffice 转换失败: 转换器没有生成输出文件（Error: source file could not be loaded）"},
      {"exit 0", "LibreOffice 转换失败: 转换器没有生成输出文件"},
      {"echo boom >&2; exit 2", "LibreOffice 转换失败: boom\n"},
      {"kill -9 $$", "LibreOffice 转换失败: "},
      {"sleep 60", "LibreOffice 转换失败: 转换超过 1 秒未结束，已终止"},
  };
  // The limit of one second matters only to sleep 60. A non-zero exit quotes stderr with its
  // newline, and a shell killed by a signal has nothing to quote.
  for (const auto& c : cases) {
    auto r = convert_doc_to_docx(dir / "report.doc", setup(script(c.body), 1s));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.error) << c.body;
  }
  auto missing = convert_doc_to_docx(dir / "report.doc", setup(dir / "no-such-soffice"));
  EXPECT_EQ(missing.error().text(), "LibreOffice 启动失败: No such file or directory (os error 2)");
}

TEST_F(FakeConverter, SourceMustBeAnExistingRegularFile) {
  fs::path program = script(kWritesDocx);
  auto missing = convert_doc_to_docx(dir / "gone.doc", setup(program));
  EXPECT_EQ(missing.error().text(), "未找到: 源文件不存在: " + (dir / "gone.doc").string());
  // The source is checked before the working folder is made, so a wrong path leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(out));

  fs::path fifo = dir / "pipe.doc";
  // A plain open of a pipe for reading waits for a writer, so this case would hang if the source
  // were read without looking at its type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = convert_doc_to_docx(fifo, setup(program));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("IO 错误: 不是普通文件")) << r.error().text();
  // The script writes args whenever it runs, so a missing file means it was not started.
  EXPECT_FALSE(fs::exists(dir / "args"));
}

TEST_F(FakeConverter, NoConverterFailsAfterTheFolderIsMade) {
  auto r = convert_doc_to_docx(source(), {ConverterKind::None, out});
  EXPECT_EQ(r.error().text(), "未检测到 .doc 转换器，请安装 Microsoft Office 或 WPS Office（含 OLE 自动化组件）");
  EXPECT_TRUE(fs::is_directory(out));
}

}  // namespace
}  // namespace lorewell::services::converter
