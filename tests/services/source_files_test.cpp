/*
 * Runs the folder helpers on a real temporary directory, so what is checked is the state left on
 * disk as well as the returned path or error.
 */
#include "services/source_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace lorewell::services::source_files {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(SourceFolders, CreatedWithParentsAndExistingOnesKept) {
  TempDir dir;
  fs::path data = dir / "nested" / "data";
  auto pdfs = ensure_pdfs_dir(data);
  ASSERT_TRUE(pdfs);
  EXPECT_EQ(*pdfs, data / "pdfs");
  std::ofstream(*pdfs / "1.pdf") << "x";
  // The file written between the two calls is the evidence: a second call that emptied or
  // recreated the folder would lose it.
  auto again = ensure_pdfs_dir(data);
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::exists(*pdfs / "1.pdf"));
  auto sources = ensure_sources_dir(data);
  ASSERT_TRUE(sources);
  EXPECT_TRUE(fs::is_directory(data / "sources"));
}

TEST(SourceFolders, FileInTheWayIsAnIoError) {
  TempDir dir;
  std::ofstream(dir / "sources") << "not a folder";
  auto r = ensure_sources_dir(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  EXPECT_TRUE(r.error().text().starts_with("IO 错误: ")) << r.error().text();
}

}  // namespace
}  // namespace lorewell::services::source_files
