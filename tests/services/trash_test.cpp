#include "services/trash.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <fontconfig/fontconfig.h>

#include <fstream>

#include "services/pdf_view.hpp"
#include "support/source_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "util/log.hpp"

namespace lorewell::services::trash {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "data";
}

TEST(PurgeNoteAssets, RemovesOnlyTheNotesOwnFiles) {
  struct {
    std::optional<std::string> recorded;
    const char* file;  // a file that exists under the data directory
    bool removed;
  } cases[] = {
      {"pdfs/7.pdf", "pdfs/7.pdf", true},
      {"sources/7.docx", "sources/7.docx", true},
      {"sources/7.doc", "sources/7.doc", true},
      {"pdfs/8.pdf", "pdfs/8.pdf", false},  // another note's file
      {"sources/70.docx", "sources/70.docx", false},
      {"app.db", "app.db", false},
      {"settings.json", "settings.json", false},
      {"pdfs/../app.db", "app.db", false},
      {"./pdfs/7.pdf", "pdfs/7.pdf", false},
      {"pdfs/7.pdf/", "pdfs/7.pdf", false},
      {"sources/7.", "sources/7.", false},
      {"sources/7.docx/../../app.db", "app.db", false},
      {"lw_assets/images/8/a.png", "lw_assets/images/8/a.png", false},
      {std::nullopt, "pdfs/7.pdf", false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    touch(dir / c.file);
    touch(dir / "lw_assets/images/7/a.png");
    purge_note_assets(dir.path(), 7, c.recorded);
    EXPECT_EQ(!fs::exists(dir / c.file), c.removed) << c.recorded.value_or("(none)");
    EXPECT_FALSE(fs::exists(dir / "lw_assets/images/7")) << c.recorded.value_or("(none)");
  }
}

TEST(PurgeNoteAssets, LeavesAbsolutePathsAndLinkTargets) {
  testing::TempDir dir, outside;
  touch(outside / "7.md");
  purge_note_assets(dir.path(), 7, (outside / "7.md").string());
  EXPECT_TRUE(fs::exists(outside / "7.md"));

  // A link in place of the note's file is removed itself; what it points at stays.
  fs::create_directories(dir / "pdfs");
  fs::create_symlink(outside / "7.md", dir / "pdfs/7.pdf");
  purge_note_assets(dir.path(), 7, "pdfs/7.pdf");
  EXPECT_FALSE(fs::is_symlink(dir / "pdfs/7.pdf"));
  EXPECT_TRUE(fs::exists(outside / "7.md"));

  // A directory under the note's name is no file of the note.
  fs::create_directories(dir / "sources/7.docx/inner");
  purge_note_assets(dir.path(), 7, "sources/7.docx");
  EXPECT_TRUE(fs::exists(dir / "sources/7.docx/inner"));
}

// The copy the page was shown goes with the PDF; another note's stays.
TEST(PurgeNoteAssets, RemovesTheViewingCopyOfTheNotesPdf) {
  testing::TempDir dir;
  const fs::path fixture = testing::source_dir() / "tests/fixtures/pdf/hello.pdf";
  for (const char* name : {"pdfs/7.pdf", "pdfs/8.pdf"}) {
    fs::create_directories(dir / "pdfs");
    fs::copy_file(fixture, dir / name);
    files::UniqueFd fd(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(pdf_view::open_viewing_copy(dir.path(), name, fd.fd));
  }
  auto copies = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / pdf_view::kCacheDir)) ++n;
    return n;
  };
  ASSERT_EQ(copies(), 2u);
  purge_note_assets(dir.path(), 7, "pdfs/7.pdf");
  EXPECT_FALSE(fs::exists(dir / "pdfs/7.pdf"));
  EXPECT_EQ(copies(), 1u);
  FcFini();  // the caches drawing the copy filled, which would otherwise outlive the test as leaks
}

TEST(PurgeNoteAssets, LogsAndCarriesOnAfterFailures) {
  // Root ignores directory permissions, so the refusals are met as an ordinary user.
  testing::run_unprivileged([] {
    testing::TempDir dir;
    log::ScopedCapture logs;
    purge_note_assets(dir.path(), 7, "pdfs/7.pdf");  // nothing there: nothing to say
    EXPECT_TRUE(logs->messages(std::string(kLogTarget)).empty());

    touch(dir / "lw_assets/images/7/a.png");
    touch(dir / "pdfs/7.pdf");
    fs::permissions(dir / "lw_assets/images/7", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir / "pdfs", fs::perms::owner_read | fs::perms::owner_exec);
    purge_note_assets(dir.path(), 7, "pdfs/7.pdf");
    auto lines = logs->messages(std::string(kLogTarget));
    std::error_code ec;
    fs::permissions(dir / "lw_assets/images/7", fs::perms::owner_all, ec);
    fs::permissions(dir / "pdfs", fs::perms::owner_all, ec);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("删除笔记 7 图片目录失败: IO 错误: ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("删除源文件 " + (dir / "pdfs/7.pdf").string() + " 失败: ")) << lines[1];
    EXPECT_TRUE(fs::exists(dir / "pdfs/7.pdf"));
  });
}

}  // namespace
}  // namespace lorewell::services::trash
