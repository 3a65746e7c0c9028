/*
 * Checks the file, path and Base64 helpers against a real file system, with each test that needs
 * files working in its own TempDir. Results are value-or-error objects, so a success is
 * dereferenced and a failure is checked by its text where the wording matters. The path tests also
 * depend on process-wide state, namely the environment and the user id: one saves and restores the
 * variables it clears, and the other skips its last part unless it runs as root.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace lorewell {
namespace {

using testing::TempDir;

TEST(Files, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and
  // closed before it is read.
  std::ofstream(dir / "a.txt") << "hello";
  EXPECT_EQ(*files::read_regular_file(dir / "a.txt"), "hello");
  // "hello" has five bytes against a limit of three: the file is refused, not cut to "hel".
  auto big = files::read_regular_file(dir / "a.txt", 3);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().text().find("文件过大"), std::string::npos);

  // A plain open of a FIFO for reading waits until a writer appears, and none ever does here.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = files::read_regular_file(dir / "fifo");  // must not block
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().text().find("不是普通文件"), std::string::npos);
  EXPECT_FALSE(files::read_regular_file(dir.path()));
  // A device that never ends; reading until end of file would not return.
  EXPECT_FALSE(files::read_regular_file("/dev/zero"));
  auto missing = files::read_regular_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "IO 错误: No such file or directory (os error 2)");
}

TEST(Files, AtomicWriteReplacesWholeOrNothing) {
  TempDir dir;
  ASSERT_TRUE(files::write_file_atomic(dir / "f.json", "one"));
  ASSERT_TRUE(files::write_file_atomic(dir / "f.json", "two"));
  EXPECT_EQ(*files::read_regular_file(dir / "f.json"), "two");
  // The parent directory is missing, so the write fails instead of creating it; the count below
  // would otherwise find a second entry.
  EXPECT_FALSE(files::write_file_atomic(dir / "missing" / "f.json", "x"));
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

// The accepted form is a dot, the target name, a dot, eight lower-case hex digits and ".tmp". Only
// the first dot is removed, so "..hidden.md.ffffffff.tmp" gives ".hidden.md".
TEST(Files, AtomicWriteTemporaryNamesAreRecognised) {
  struct {
    std::string_view name;
    std::optional<std::string_view> target;
  } cases[] = {
      {".Plan.md.0123abcd.tmp", "Plan.md"},
      {"..hidden.md.ffffffff.tmp", ".hidden.md"},
      {".a b.md.00000000.tmp", "a b.md"},
      {"Plan.md.0123abcd.tmp", std::nullopt},   // not hidden
      {".Plan.md.0123ABCD.tmp", std::nullopt},  // upper-case digits are not ours
      {".Plan.md.0123abc.tmp", std::nullopt},   // seven digits
      {".Plan.md-0123abcd.tmp", std::nullopt},
      {".Plan.md.0123abcd.temp", std::nullopt},
      {"..0123abcd.tmp", std::nullopt},  // no target
      {".notes.tmp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(files::atomic_write_target(c.name), c.target) << c.name;
}

// Paths need not exist to be judged: "new/deeper" is inside although nothing was created there.
// Links and ".." are resolved before comparing, so "root/../rootx/f" is judged as "rootx/f".
TEST(Paths, ContainmentIsComponentWiseAndFollowsLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root" / "sub");
  std::filesystem::create_directories(dir / "rootx");
  std::filesystem::create_symlink(dir / "rootx", dir / "root" / "link");
  const auto root = dir / "root";
  struct {
    std::filesystem::path path;
    bool inside;
  } cases[] = {
      {root, true},
      {root / "sub" / "file", true},
      {root / "new" / "deeper", true},
      {root / ".." / "rootx" / "f", false},
      {dir / "rootx", false},        // a shared prefix is not containment
      {root / "link" / "f", false},  // a symlink that leads out
      {root / "sub" / ".." / "sub", true},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::is_within(root, c.path), c.inside) << c.path;
}

// Without HOME the data directory goes to the account's own home, never to a shared folder.
TEST(Paths, WithoutHomeTheDirectoriesStayInTheUsersOwnHome) {
  // An empty optional marks a variable that was not set, as distinct from one set to an empty
  // string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LOREWELL_DATA_DIR"}) {
    const char* v = std::getenv(name);
    // The value is copied before the variable is removed, since the pointer from getenv may not
    // survive that.
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(name);
  }
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_TRUE(account && account->pw_dir);
  // Copied into a path because getpwuid returns a shared record that a later call may overwrite.
  const std::filesystem::path home = account->pw_dir;
  EXPECT_EQ(paths::home_dir(), home);
  EXPECT_EQ(paths::data_dir(), home / ".local" / "share" / paths::kBundleId);
  EXPECT_EQ(paths::config_dir(), home / ".config" / paths::kBundleId);
  // Later tests in the process see the same environment. Variables that were unset before need no
  // step here, as the loop above left them unset.
  for (const auto& [name, value] : saved)
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
}

// A data directory another user made first is refused; a missing one or one's own is fine.
TEST(Paths, AnotherUsersDirectoryIsRefused) {
  TempDir dir;
  EXPECT_TRUE(paths::check_owner(dir / "missing"));
  EXPECT_TRUE(paths::check_owner(dir.path()));
  // Giving a directory to another user takes root; the two checks above run for everyone.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const auto foreign = dir / "foreign";
  std::filesystem::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  auto refused = paths::check_owner(foreign);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "数据目录 " + foreign.string() + " 属于另一个用户 (uid 65534)，已拒绝使用");
  // Reached through a link of one's own, it is still another user's.
  std::filesystem::create_symlink(foreign, dir / "link");
  // The link belongs to the current user, so the check has to look at the target's owner, not the
  // link's.
  EXPECT_FALSE(paths::check_owner(dir / "link"));
}

TEST(Base64, RoundTripAndStrictDecoding) {
  // Lengths one to three cover the padding cases: "f" needs two "=", "fo" one and "foo" none.
  for (std::string s : {"", "f", "fo", "foo", "foob", "\xff\x00\x10"}) EXPECT_EQ(*base64::decode(base64::encode(s)), s);
  EXPECT_EQ(base64::encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64::decode("Zm9v!A==").error().detail(), "Invalid symbol 33, offset 4.");
  EXPECT_EQ(base64::decode("Zm9").error().detail(), "Invalid input length.");
  // Before "==" the last symbol carries two data bits and four spare bits that must be zero. "g"
  // is 32 (100000) and passes; "h" is 33 (100001) and has a spare bit set.
  EXPECT_EQ(base64::decode("Zm9vYh==").error().detail(), "Invalid last symbol 104, offset 5.");
}

}  // namespace
}  // namespace lorewell
