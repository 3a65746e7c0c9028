/*
 * Checks how Markdown files are found, read and named for import. Titles and display names are
 * computed from strings alone, while reading and scanning run against real files, pipes, folders
 * and links built in a temporary folder. Failures are compared by message, so the wording shown to
 * the user is part of what these tests hold fixed.
 */
#include "services/import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace lorewell::services::import {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Blank lines, deeper headings, an empty "# ", "#tag" and "---" are passed over, which is how
// "Late" is still found. Ordinary text ends the search, so "title: x" hides the heading after it.
// A byte order mark before the "#" also stops the line from counting as a heading.
TEST(MarkdownTitle, OnlyALevelOneHeadingBeforeOtherText) {
  struct {
    std::string text;
    std::optional<std::string> title;
  } cases[] = {
      {"# Plan\nbody", "Plan"},
      {"\n\n## Sub\n# Main", "Main"},
      {"#Main", std::nullopt},
      {"# # Main", "# Main"},
      {"#   Main  ", "Main"},
      {"  # Indented\r\n", "Indented"},
      {"# \n#tag\n---\n# Late", "Late"},
      {"---\ntitle: x\n---\n# Real", std::nullopt},
      {"text first\n# Heading", std::nullopt},
      {"\xEF\xBB\xBF# With mark", std::nullopt},
      {"#\n# \n", std::nullopt},
      {"", std::nullopt},
      {"\u3000# 全角空白\u3000", "全角空白"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_title(c.text), c.title) << c.text;
}

TEST(DisplayName, StemOrPlaceholder) {
  // Only the last extension is cut, so "v1.2.markdown" keeps "v1.2". A path without a file name
  // and a name that is not UTF-8 both give the placeholder.
  EXPECT_EQ(display_name("/a/notes.md"), "notes");
  EXPECT_EQ(display_name("/a/v1.2.markdown"), "v1.2");
  EXPECT_EQ(display_name("/a/"), "未命名");
  EXPECT_EQ(display_name("/a/bad\xff.md"), "未命名");
}

TEST(ReadMarkdownText, RegularUtf8FilesWithinTheLimitOnly) {
  TempDir dir;
  std::ofstream(dir / "ok.md") << "# ok";
  std::ofstream(dir / "latin1.md") << "caf\xe9";
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.md");
  { std::ofstream big(dir / "big.md"); }
  // Extends the empty file to 65 MiB without writing the contents, which keeps the oversized case
  // quick.
  fs::resize_file(dir / "big.md", 65ull * 1024 * 1024);

  EXPECT_EQ(*read_markdown_text(dir / "ok.md"), "# ok");
  struct {
    fs::path path;
    std::string starts;
  } failures[] = {
      {dir / "latin1.md", "不是有效的 UTF-8 文本: "},
      {dir / "pipe.md", "不是普通文件: "},
      {dir / "folder.md", "不是普通文件: "},
      {"/dev/zero", "不是普通文件: "},
      {dir / "big.md", "文件过大: "},
      {dir / "missing.md", "No such file or directory (os error 2)"},
  };
  for (const auto& f : failures) {
    auto r = read_markdown_text(f.path);
    ASSERT_FALSE(r) << f.path;
    // Only the start of the message is compared, leaving what follows the fixed wording free.
    EXPECT_TRUE(r.error().detail().starts_with(f.starts)) << r.error().detail();
  }
}

TEST(ScanMarkdownFolder, RegularFilesWithExactExtensionsAndNoLinks) {
  TempDir dir;
  fs::path root = dir / "notes";
  fs::create_directories(root / "sub" / "deeper");
  fs::create_directories(root / "empty");
  std::ofstream(root / "a.md") << "12345";
  std::ofstream(root / "sub" / "b.markdown") << "x";
  std::ofstream(root / "sub" / "deeper" / "c.md") << "";
  // None of these may be found: extensions are matched with their case, and ".md" is a bare name
  // with no extension.
  for (auto name : {"c.MD", "notes.Markdown", "a.md.bak", "README", "d.txt", ".md"}) std::ofstream(root / name) << "x";
  // A folder whose name ends in .md must not be listed as a file.
  fs::create_directory(root / "dir.md");
  // Links inside the folder count for nothing, whatever they point to.
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "o.md") << "outside";
  fs::create_symlink(dir / "outside" / "o.md", root / "link.md");
  fs::create_directory_symlink(dir / "outside", root / "linked-dir");

  auto files = scan_markdown_folder(root.string());
  ASSERT_TRUE(files) << files.error().text();
  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(f.path);
  // Sorted so that the comparison does not depend on the order in which the folder is walked.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(root / "a.md").string(), (root / "sub" / "b.markdown").string(),
                                             (root / "sub" / "deeper" / "c.md").string()}));
  // The order is unknown, so entries are picked by path. The list compared above shows that both
  // are present.
  for (const auto& f : *files) {
    if (f.path == (root / "a.md").string()) {
      EXPECT_EQ(f.size, 5u);
    }
    if (f.path.ends_with("b.markdown")) {
      EXPECT_EQ(f.name, "b");
    }
  }

  // The given folder itself may be a link.
  fs::create_directory_symlink(root, dir / "root-link");
  auto via_link = scan_markdown_folder((dir / "root-link").string());
  ASSERT_TRUE(via_link);
  EXPECT_EQ(via_link->size(), 3u);
  // Paths are reported below the folder as it was given, through the link, not below the link's
  // target.
  EXPECT_TRUE(via_link->front().path.starts_with((dir / "root-link").string()));
}

TEST(ScanMarkdownFolder, NotAFolderIsInvalidInput) {
  TempDir dir;
  std::ofstream(dir / "file.md") << "x";
  // An existing file and a missing path get the same error, ending in the path as it was passed.
  for (auto path : {(dir / "file.md").string(), (dir / "missing").string()}) {
    auto r = scan_markdown_folder(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "参数无效: 路径不是文件夹: " + path);
  }
}

TEST(ScanMarkdownFolder, UnreadableSubfolderIsPassedOver) {
  // Root reads every folder, so the scan runs as an ordinary user.
  testing::run_unprivileged([] {
    TempDir dir;
    fs::create_directories(dir / "locked");
    std::ofstream(dir / "locked" / "x.md") << "x";
    std::ofstream(dir / "y.md") << "y";
    // Locked only after x.md is written, since creating a file needs access to the folder.
    fs::permissions(dir / "locked", fs::perms::none);
    auto files = scan_markdown_folder(dir.path().string());
    // Unlocked before the assertions: a failing ASSERT leaves the lambda at once and would leave
    // the folder locked.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front().name, "y");
  });
}

}  // namespace
}  // namespace lorewell::services::import
