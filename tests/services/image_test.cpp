/*
 * Exercises the choice of a picture extension from a file name, and the saving of picture bytes
 * under a note's own folder. The extension check is a pure table of names. The saving tests write
 * into a fresh temporary folder and read the files back, passing a fixed time and pinning the zone
 * where the exact name matters, because names are built from local time.
 */
#include "services/image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/sqlite_clock.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace lorewell::services::image {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Only picture types are kept: anything else is stored as png, so no saved "image" is served as
// a page or a script.
TEST(ImageExtension, ComesFromTheLastComponentAfterTheLastDotWhenItIsAPictureType) {
  // Case is kept, so "Shot.JPG" gives "JPG". A dot in a folder name does not count: "x.d/README"
  // has the last component "README" and falls back to png.
  struct {
    std::string name;
    std::string ext;
  } cases[] = {
      {"a.webp", "webp"},
      {"Shot.JPG", "JPG"},
      {"notes.tar.gz", "png"},
      {"README", "png"},
      {".png", "png"},
      {"..png", "png"},
      {"a.", "png"},
      {"dir.d/x.gif", "gif"},
      {"x.d/README", "png"},
      {"a.png/..", "png"},
      {"", "png"},
      {"x.\xff", "png"},
      {"word-1700000000000-1.jpeg", "jpeg"},
      {"图.图片", "png"},
      {"d.svg", "svg"},
      {"e.avif", "avif"},
      {"f.tiff", "tiff"},
      {"g.ico", "ico"},
      {"h.bmp", "bmp"},
      {"x.html", "png"},
      {"x.png.html", "png"},
      {"x.js", "png"},
      {"x.svg%00.html", "png"},
      {"x.p ng", "png"},
      {"x.png\n", "png"},
  };
  for (const auto& c : cases) EXPECT_EQ(image_extension(c.name), c.ext) << c.name;
}

TEST(SaveNoteImageFile, NamesTheFileByLocalTimeAndNanoseconds) {
  testing::PinnedSqliteClock zone("Asia/Shanghai");
  TempDir dir;
  // 1740809405 seconds is 2025-03-01 06:10:05 UTC, and the extra 5000 nanoseconds must appear
  // padded to nine digits as 000005000.
  auto t = timeutil::Clock::time_point(std::chrono::seconds(1740809405)) + std::chrono::nanoseconds(5000);
  auto path = save_note_image_file(dir.path(), 42, "a.webp", "bytes", t);
  ASSERT_TRUE(path) << path.error().text();
  // 06:10:05 UTC is 14:10:05 in Shanghai.
  EXPECT_EQ(fs::path(*path), dir / "lw_assets" / "images" / "42" / "20250301141005_000005000.webp");
  EXPECT_EQ(*files::read_regular_file(*path), "bytes");

  // With no time passed the name can't be known beforehand, so only its shape is checked.
  auto now = save_note_image_file(dir.path(), 42, "README", "x");
  ASSERT_TRUE(now);
  EXPECT_THAT(fs::path(*now).filename().string(), ::testing::MatchesRegex(R"([0-9]{14}_[0-9]{9}\.png)"));
}

TEST(SaveNoteImageFile, SavesWithinOneClockTickNeverOverwrite) {
  testing::PinnedSqliteClock zone("Asia/Shanghai");
  TempDir dir;
  // Starts one nanosecond below the last nine-digit value. The second save can still step to
  // 999999999; the third has no higher fraction left in this second and returns to the first name
  // with "-2".
  auto t = timeutil::Clock::time_point(std::chrono::seconds(1740809405)) + std::chrono::nanoseconds(999'999'998);
  std::vector<std::string> saved;
  for (int i = 0; i < 4; ++i) {
    auto path = save_note_image_file(dir.path(), 1, "p.png", "image " + std::to_string(i), t);
    ASSERT_TRUE(path) << path.error().text();
    saved.push_back(*path);
  }
  // Read back only after all four saves, so a later save that replaced an earlier file would show.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*files::read_regular_file(saved[i]), "image " + std::to_string(i)) << saved[i];
  EXPECT_EQ(fs::path(saved[0]).filename(), "20250301141005_999999998.png");
  EXPECT_EQ(fs::path(saved[1]).filename(), "20250301141005_999999999.png");
  EXPECT_EQ(fs::path(saved[2]).filename(), "20250301141005_999999998-2.png");
  EXPECT_EQ(fs::path(saved[3]).filename(), "20250301141005_999999998-3.png");
}

TEST(SaveNoteImageFile, FailureIsAnIoError) {
  TempDir dir;
  fs::create_directories(dir / "lw_assets");
  // A plain file under the folder's name makes creating the note's folder fail, whatever the
  // user's rights.
  std::ofstream(dir / "lw_assets" / "images") << "a file where the folder should be";
  auto r = save_note_image_file(dir.path(), 1, "a.png", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
}

}  // namespace
}  // namespace lorewell::services::image
