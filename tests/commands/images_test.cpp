/*
 * Tests how note pictures are saved, listed as orphans and cleaned up, with real files in a
 * temporary data folder. Saving puts a picture into a folder named by the note's id. Scanning
 * walks the images folder and reports files whose names no note mentions, trashed notes included.
 * Cleaning takes a list of paths from the caller and checks each one again, for its place and for
 * its use, before deleting. The last test strains the walk with a low descriptor limit and folders
 * too deep to open by path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include <fstream>

#include "services/image.hpp"
#include "support/command_driver.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/percent_encoding.hpp"

namespace lorewell::commands {
namespace {

namespace fs = std::filesystem;

class ImageCommands : public testing::CommandDriver {
 protected:
  fs::path images() const { return services::image::images_dir(dir.path()); }
  // Writes the bytes as they are, making parent folders as needed, and returns the path so that a
  // test can create a file and keep its name in one step.
  fs::path file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The content goes into the SQL text unescaped, so it must not hold a single quote. A test that
  // needs one has to bind the value instead.
  void note(int id, std::string_view content, bool trashed = false) {
    exec(fmt::format("INSERT INTO notes (id, title, content, is_deleted) VALUES ({}, 'n', '{}', {})", id, content,
                     trashed ? 1 : 0));
  }
  // The command as a whole must succeed here; paths it would not delete are reported in the
  // answer's "failed" list.
  Json clean(const std::vector<std::string>& paths) {
    return ok("clean_orphan_images", Json({{"paths", paths}}).dump());
  }
};

TEST_F(ImageCommands, SaveFromBase64) {
  // The note row has to exist first, or the save is refused.
  note(42, "");
  auto path = ok("save_note_image",
                 Json({{"noteId", 42}, {"fileName", "Shot.JPG"}, {"base64Data", base64::encode("\x89PNG")}}).dump());
  ASSERT_TRUE(path.is_string());
  fs::path saved(path.get<std::string>());
  EXPECT_EQ(saved.parent_path(), images() / "42");
  // The extension keeps the capitals of the given file name.
  EXPECT_EQ(saved.extension(), ".JPG");
  EXPECT_EQ(*files::read_regular_file(saved), "\x89PNG");

  // A data URL prefix is not stripped. "data" passes as four base64 symbols, so the colon,
  // character 58 at offset 4, is the first bad one. Note 7 does not exist either, yet the decoding
  // error is the one reported.
  EXPECT_EQ(
      fails("save_note_image", R"({"noteId": 7, "fileName": "a.png", "base64Data": "data:image/png;base64,AAAA"})"),
      "base64 解码失败: Invalid symbol 58, offset 4.");
  EXPECT_FALSE(fs::exists(images() / "7"));
}

TEST_F(ImageCommands, SaveFromPathCopiesTheFile) {
  note(3, "");
  auto source = file(dir / "outside" / "photo.gif", "GIF89a");
  auto path = ok("save_note_image_from_path", Json({{"noteId", 3}, {"sourcePath", source.string()}}).dump());
  EXPECT_EQ(fs::path(path.get<std::string>()).extension(), ".gif");
  EXPECT_EQ(*files::read_regular_file(path.get<std::string>()), "GIF89a");
  // The source stays where it was: the command copies and does not move.
  EXPECT_TRUE(fs::exists(source));
  auto missing = (dir / "nope.png").string();
  EXPECT_EQ(fails("save_note_image_from_path", Json({{"noteId", 3}, {"sourcePath", missing}}).dump()),
            "未找到: 文件不存在: " + missing);
}

// Pictures go only to notes that exist: no folder is made for any other id.
TEST_F(ImageCommands, SavingForANoteThatDoesNotExistMakesNoFolder) {
  // The source exists and the base64 text below decodes, so the note id is the one thing left to
  // refuse.
  auto source = file(dir / "outside" / "photo.gif", "GIF89a");
  for (std::int64_t id : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{9}, INT64_MAX}) {
    EXPECT_EQ(fails("save_note_image", Json({{"noteId", id}, {"fileName", "a.png"}, {"base64Data", "AAAA"}}).dump()),
              fmt::format("未找到: 笔记 {} 不存在", id));
    EXPECT_EQ(fails("save_note_image_from_path", Json({{"noteId", id}, {"sourcePath", source.string()}}).dump()),
              fmt::format("未找到: 笔记 {} 不存在", id));
  }
  // Either state will do: no images folder at all, or an empty one.
  EXPECT_FALSE(fs::exists(images()) && !fs::is_empty(images()));
}

TEST_F(ImageCommands, FolderCommands) {
  EXPECT_FALSE(fs::exists(images()));
  // Asking for the folder also creates it, unlike in the line before, where it does not exist yet.
  EXPECT_EQ(ok("get_images_dir"), images().string());
  EXPECT_TRUE(fs::is_directory(images()));
  file(images() / "5" / "a.png", "a");
  EXPECT_TRUE(ok("delete_note_images", R"({"noteId": 5})").is_null());
  EXPECT_FALSE(fs::exists(images() / "5"));
  // Deleting again, with the folder already gone, is no error.
  EXPECT_TRUE(ok("delete_note_images", R"({"noteId": 5})").is_null());
}

TEST_F(ImageCommands, ScanWithoutFolder) {
  EXPECT_EQ(ok("scan_orphan_images"), Json::parse(R"({"count":0,"totalBytes":0,"paths":[],"truncated":false})"));
}

TEST_F(ImageCommands, ImagesOfTrashedNotesAreNotOrphans) {
  note(1, "![](/asset/x/1/used.png)");
  note(2, "![](/asset/x/2/trash.png)", true);
  file(images() / "1" / "used.png", "u");
  auto trash = file(images() / "2" / "trash.png", "t");
  auto orphan = file(images() / "3" / "orphan.png", "12345");
  auto deep = file(images() / "3" / "sub" / "deep.png", "123");
  auto outside = file(dir / "outside" / "secret.png", "secret");
  // The link sits among the orphans but leads outside. It is not listed, so the count is 2 and the
  // total 5 + 3 = 8 bytes, without the 6 of the secret.
  fs::create_symlink(outside, images() / "3" / "link.png");

  auto scan = ok("scan_orphan_images");
  EXPECT_EQ(scan["count"], 2);
  EXPECT_EQ(scan["totalBytes"], 8);
  // Compared as a set, so the order in which the walk meets the files does not matter.
  std::set<std::string> listed(scan["paths"].begin(), scan["paths"].end());
  EXPECT_EQ(listed, (std::set<std::string>{orphan.string(), deep.string()}));

  // A stale list that names a picture the trash still holds: cleaning keeps it.
  auto result = clean({orphan.string(), trash.string()});
  EXPECT_EQ(result, Json::parse(fmt::format(R"({{"deleted":1,"freedBytes":5,"failed":["{}: 仍被笔记引用"]}})",
                                            trash.string())));
  EXPECT_TRUE(fs::exists(trash));
  exec("UPDATE notes SET is_deleted = 0 WHERE id = 2");
  // The orphan was cleaned above and note 2 is live again, so deep.png alone is left.
  EXPECT_EQ(ok("scan_orphan_images")["count"], 1);
}

TEST_F(ImageCommands, CleanNeverTouchesFilesOutsideTheImagesFolder) {
  auto outside = file(dir / "outside" / "secret.png", "secret");
  auto db_file = dir / "app.db";
  auto kept = file(images() / "1" / "a.png", "a");
  fs::create_symlink(outside, images() / "1" / "link.png");
  // A linked folder: paths through it begin with the images folder as text but resolve outside it.
  fs::create_symlink(outside.parent_path(), images() / "evil");
  auto inside_link_target = file(images() / "1" / "target.png", "tt");
  fs::create_symlink(inside_link_target, images() / "1" / "inner-link.png");

  // A path with ".." is refused even where it would lead back inside, as is a relative one.
  // "images-other" shares the leading text of the images folder, so comparing strings by prefix
  // would let it through. A folder gets the system's error, a missing file is skipped silently,
  // and a link to a file inside is removed.
  struct {
    std::string path;
    std::string failure;  // empty: removed or skipped without a report
  } cases[] = {
      {outside.string(), "非法路径（不在 images 目录下）"},
      {db_file.string(), "非法路径（不在 images 目录下）"},
      {(images() / ".." / ".." / "app.db").string(), "非法路径（不在 images 目录下）"},
      {(images() / "1" / ".." / "1" / "a.png").string(), "非法路径（不在 images 目录下）"},
      {(images() / "1" / "link.png").string(), "非法路径（不在 images 目录下）"},
      {(images() / "evil" / "secret.png").string(), "非法路径（不在 images 目录下）"},
      {"lw_assets/images/1/a.png", "非法路径（不在 images 目录下）"},
      {(dir / "lw_assets" / "images-other" / "x.png").string(), "非法路径（不在 images 目录下）"},
      {(images() / "1").string(), "Is a directory (os error 21)"},
      {(images() / "9" / "gone.png").string(), ""},
      {(images() / "1" / "inner-link.png").string(), ""},
  };
  std::vector<std::string> paths;
  std::vector<std::string> expected_failed;
  for (const auto& c : cases) {
    paths.push_back(c.path);
    // Failures are expected in the order of the request, so this list is built in the order of the
    // cases.
    if (!c.failure.empty()) expected_failed.push_back(c.path + ": " + c.failure);
  }
  auto result = clean(paths);
  EXPECT_EQ(result["failed"], Json(expected_failed));
  EXPECT_EQ(result["deleted"], 1);  // the link inside, not what it points to
  EXPECT_EQ(*files::read_regular_file(outside), "secret");
  EXPECT_TRUE(fs::exists(db_file));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(inside_link_target));
  // symlink_status looks at the link itself; following it would answer for the target, which is
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(images() / "1" / "inner-link.png")));
}

TEST_F(ImageCommands, ScanListsAtMost500Paths) {
  // One file more than the list may hold, each of one byte, so that counts and bytes can be
  // compared directly.
  for (int i = 0; i < 501; ++i) file(images() / "1" / fmt::format("{:03}.png", i), "x");
  auto scan = ok("scan_orphan_images");
  // The count and the bytes cover all 501 files although the list is cut to 500. A caller has to
  // scan again after cleaning to reach the rest, here the one file left.
  EXPECT_EQ(scan["count"], 501);
  EXPECT_EQ(scan["totalBytes"], 501);
  EXPECT_EQ(scan["paths"].size(), 500u);
  EXPECT_EQ(scan["truncated"], true);
  auto cleaned = clean(scan["paths"].get<std::vector<std::string>>());
  EXPECT_EQ(cleaned["deleted"], 500);
  EXPECT_EQ(cleaned["freedBytes"], 500);
  auto again = ok("scan_orphan_images");
  EXPECT_EQ(again["count"], 1);
  EXPECT_EQ(again["truncated"], false);
}

TEST_F(ImageCommands, NamesAreMatchedAnywhereInTheText) {
  // Names of several lengths, matched at the very start and end of the joined text; a name inside
  // a longer one counts as used.
  note(1, "a.png");
  note(2, "mid longer-name.jpeg tail");
  note(3, "ends with z.gif");
  // "z.gi" is part of "z.gif" and "longer-name.jpe" of "longer-name.jpeg", so both are kept. The
  // match errs towards keeping a file, and b.png is the one name that appears nowhere.
  for (auto name : {"a.png", "longer-name.jpeg", "z.gif", "b.png", "z.gi", "longer-name.jpe"})
    file(images() / "1" / name, "x");
  auto scan = ok("scan_orphan_images");
  std::set<std::string> orphans;
  for (const auto& p : scan["paths"]) orphans.insert(fs::path(p.get<std::string>()).filename().string());
  EXPECT_EQ(orphans, (std::set<std::string>{"b.png"}));
}

TEST_F(ImageCommands, PicturesReferredToInAnyFormThePageWritesAreKept) {
  fs::path folder = images() / "1";
  // The page's address of a picture: "/asset/" and the whole path through encodeURIComponent,
  // behind either host's origin or none; the file names below are given already encoded.
  std::string encoded_folder = percent::encode(folder.string(), percent::kUriComponentKept) + "%2F";
  // Each row writes the name in another way: percent-encoded spaces, UTF-8 bytes and plus sign, an
  // apostrophe and brackets left bare, an HTML entity for "&", and a raw path. The "/old/" row
  // shows that the folder in the address need not match, since the name decides.
  struct {
    std::string name;
    std::string content;
  } used[] = {
      {"a b.png", "![](/asset/" + encoded_folder + "a%20b.png)"},
      {"照片.png", "<img src=\"lw://localhost/asset/" + encoded_folder + "%E7%85%A7%E7%89%87.png\">"},
      {"a+b.png", "![x](http://127.0.0.1:3000/asset/" + encoded_folder + "a%2Bb.png)"},
      {"it's (1).png", "![](/asset/" + encoded_folder + "it's%20(1).png)"},
      {"x&y.png", "<img src=\"/old/x&amp;y.png\">"},
      {"c d.png", "raw path " + (folder / "c d.png").string()},
  };
  int id = 1;
  std::vector<std::string> paths;
  for (const auto& u : used) {
    // Bound as a parameter because one content holds an apostrophe, which would end a quoted SQL
    // string.
    ASSERT_TRUE(
        (*state->db.lock())->execute("INSERT INTO notes (id, title, content) VALUES (?1, 'n', ?2)", id++, u.content));
    paths.push_back(file(folder / u.name, "x").string());
  }
  // "a b.gif" differs from a used picture in its extension alone, so the extension must take part
  // in the match.
  std::vector<std::string> orphans = {file(folder / "e f.png", "x").string(), file(folder / "a b.gif", "x").string()};

  auto scan = ok("scan_orphan_images");
  std::set<std::string> listed;
  for (const auto& p : scan["paths"]) listed.insert(p.get<std::string>());
  EXPECT_EQ(listed, std::set<std::string>(orphans.begin(), orphans.end()));

  // Used pictures are asked for first, in the same order in which the refusals are collected
  // below.
  std::vector<std::string> asked = paths;
  asked.insert(asked.end(), orphans.begin(), orphans.end());
  auto result = clean(asked);
  std::vector<std::string> refused;
  for (const auto& p : paths) refused.push_back(p + ": 仍被笔记引用");
  EXPECT_EQ(result["failed"], Json(refused));
  EXPECT_EQ(result["deleted"], 2);
  for (const auto& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
}

// Lowers the soft limit of open descriptors for its lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // Only the soft limit changes. With the hard limit left as it was, an unprivileged process may
    // raise the soft one again in the destructor.
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A chain of folders longer than a path may be, so that its bottom cannot be opened by path.
// Made and removed through folder handles, which stay open while it exists.
class TooLongForAPath {
 public:
  explicit TooLongForAPath(const fs::path& parent) {
    fds_.push_back(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // 24 names of 200 characters, each with a slash, make 24 × 201 = 4824 characters, beyond
    // Linux's path limit of 4096. Each step is relative to the handle before it, so no long path
    // is ever passed.
    for (int level = 0; level < 24; ++level) {
      ::mkdirat(fds_.back(), kName.c_str(), 0700);
      fds_.push_back(::openat(fds_.back(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ::close(::openat(fds_.back(), "lost.png", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  ~TooLongForAPath() {
    ::unlinkat(fds_.back(), "lost.png", 0);
    // Removal runs from the bottom up, since a folder must be empty to be removed. Index 0 is the
    // given parent: its handle is closed after the loop, but the folder stays.
    for (std::size_t i = fds_.size() - 1; i > 0; --i) {
      ::close(fds_[i]);
      ::unlinkat(fds_[i - 1], kName.c_str(), AT_REMOVEDIR);
    }
    ::close(fds_[0]);
  }

 private:
  inline static const std::string kName = std::string(200, 'd');
  // Entry 0 is the parent and entry i the folder i levels below it, 25 handles in all.
  std::vector<int> fds_;
};

TEST_F(ImageCommands, AFolderThatCannotBeOpenedDoesNotEndTheWalk) {
  std::set<std::string> orphans;
  for (int note = 1; note <= 10; ++note) orphans.insert(file(images() / std::to_string(note) / "o.png", "x").string());
  // Deeper than the process may hold folders open at once, with a picture at the bottom.
  fs::path deep = images() / "11";
  // 150 levels are more than the 64 descriptors allowed below, so a walk that kept one open per
  // level would run out. The path itself stays short enough to create in the usual way.
  for (int level = 0; level < 150; ++level) deep /= "d";
  orphans.insert(file(deep / "deep.png", "x").string());
  // Its bottom folder cannot be opened at all: passed over, and the walk goes on.
  fs::create_directories(images() / "12");
  // Made before the limit is lowered and destroyed after it is restored. Its open handles count
  // against the 64 as well, which leaves the scan fewer.
  TooLongForAPath too_long(images() / "12");
  Json scan;
  {
    // The limit covers the scan alone; the checks and the removal of the folders run with the old
    // one.
    DescriptorLimit limit(64);
    scan = ok("scan_orphan_images");
  }
  std::set<std::string> listed;
  for (const auto& p : scan["paths"]) listed.insert(p.get<std::string>());
  // The ten shallow pictures and the deep one are listed, and lost.png is not.
  EXPECT_EQ(listed, orphans);
}

}  // namespace
}  // namespace lorewell::commands
