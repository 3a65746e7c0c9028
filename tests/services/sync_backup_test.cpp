/*
 * Exercises the safety copies on real files in the backups folder: which ones pruning keeps, which
 * history row each belongs to, and what start-up removes. Each test lays out names and sizes,
 * makes one call, then compares the names left or the paths attached to rows. Contents never
 * matter here, so the files hold no real archive.
 */
#include <gtest/gtest.h>

#include "services/sync.hpp"
#include "support/sync_library.hpp"

namespace lorewell::services::sync {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Sparse files: the rule reads sizes, so gigabytes cost nothing on disk.
void make_copy(const fs::path& dir, const std::string& name, std::uint64_t size) {
  // Resizing works only on a file that exists, so an empty one is written first.
  write_file(dir / kBackupsFolder / name, "");
  fs::resize_file(dir / kBackupsFolder / name, size);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir / kBackupsFolder)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SafetyCopies, PruningKeepsTheNewestWithinCountAndSize) {
  constexpr std::uint64_t G = 1ull << 30;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> copies;  // oldest first
    std::vector<std::string> kept;
  };
  // Five small copies fit the count. Within one second the numeric suffix decides, not creation or
  // text order: the plain name is oldest and goes although -2 was written before it, while -10
  // counts as newest. For size, 1 GiB plus 1.5 GiB is too much, and the one-byte copy older than
  // that goes too, though it would have fitted.
  const Case cases[] = {
      {"more than the count",
       {{"pull-20260101-000001.zip", 1},
        {"pull-20260101-000002.zip", 1},
        {"import-20260101-000003.zip", 1},
        {"pull-20260101-000004.zip", 1},
        {"pull-20260101-000005.zip", 1},
        {"pull-20260101-000006.zip", 1},
        {"pull-20260101-000007.zip", 1}},
       {"import-20260101-000003.zip", "pull-20260101-000004.zip", "pull-20260101-000005.zip",
        "pull-20260101-000006.zip", "pull-20260101-000007.zip"}},
      {"copies of one second in the order they were made",
       {{"import-20260101-000001-2.zip", 1},
        {"import-20260101-000001.zip", 1},
        {"import-20260101-000001-10.zip", 1},
        {"import-20260101-000001-3.zip", 1},
        {"import-20260101-000001-4.zip", 1},
        {"import-20260101-000001-5.zip", 1}},
       {"import-20260101-000001-10.zip", "import-20260101-000001-2.zip", "import-20260101-000001-3.zip",
        "import-20260101-000001-4.zip", "import-20260101-000001-5.zip"}},
      {"older ones beyond the size bound",
       {{"pull-20260101-000001.zip", 1}, {"pull-20260101-000002.zip", G + G / 2}, {"pull-20260101-000003.zip", G}},
       {"pull-20260101-000003.zip"}},
      {"the newest alone, however large",
       {{"pull-20260101-000001.zip", 1}, {"pull-20260101-000002.zip", 3 * G}},
       {"pull-20260101-000002.zip"}},
      {"files that are not copies stay",
       {{"notes.txt", 1}, {"pull-x.zip", 1}, {"pull-20260101-000002.zip", 1}},
       {"notes.txt", "pull-20260101-000002.zip", "pull-x.zip"}},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case keeps one case's files out of the next one's count and size.
    testing::TempDir dir;
    for (const auto& [name, size] : c.copies) make_copy(dir.path(), name, size);
    prune_safety_copies(dir.path());
    auto kept = c.kept;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path()), kept) << c.what;
  }
}

TEST(SafetyCopies, HistoryRowsFindTheirCopies) {
  testing::TempDir dir;
  for (const char* name : {"import-20260101-080000.zip", "import-20260101-080000-2.zip", "pull-20260101-090000.zip"})
    make_copy(dir.path(), name, 1);
  // The start time must match the stamp in the file name: "2026-01-01 09:00:00" pairs with
  // 20260101-090000.
  auto row = [](std::int64_t id, const char* direction, const char* started, bool success) {
    SyncHistoryItem h;
    h.id = id;
    h.direction = direction;
    h.started_at = started;
    h.success = success;
    return h;
  };
  std::vector<SyncHistoryItem> rows = {
      row(5, "pull", "2026-01-01 09:00:00", true),   row(4, "import", "2026-01-01 08:00:00", true),
      row(3, "import", "2026-01-01 08:00:00", true), row(2, "export", "2026-01-01 08:00:00", true),
      row(1, "import", "2026-01-01 07:00:00", true), row(6, "pull", "2026-01-01 09:00:00", false),
  };
  attach_safety_copies(dir.path(), rows);
  const fs::path b = dir.path() / kBackupsFolder;
  EXPECT_EQ(rows[0].safety_copy, std::optional<std::string>((b / "pull-20260101-090000.zip").string()));
  // The earlier of two runs in one second took the first copy.
  EXPECT_EQ(rows[1].safety_copy, std::optional<std::string>((b / "import-20260101-080000-2.zip").string()));
  EXPECT_EQ(rows[2].safety_copy, std::optional<std::string>((b / "import-20260101-080000.zip").string()));
  // An export gets none even though import copies share its second, the 07:00 import has no file
  // of that time, and the failed pull gets none although a pull copy carries its exact time.
  for (std::size_t i : {3u, 4u, 5u}) EXPECT_FALSE(rows[i].safety_copy) << rows[i].id;
}

// Both files have the same size and folder, so only the name tells the unfinished one from the
// finished one.
TEST(SafetyCopies, AnUnfinishedCopyIsRemovedAtStartUp) {
  testing::TempDir dir;
  make_copy(dir.path(), ".sync-tmp-safety-0123.zip", 10);
  make_copy(dir.path(), "pull-20260101-000001.zip", 10);
  recover_interrupted(dir.path());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pull-20260101-000001.zip"});
}

}  // namespace
}  // namespace lorewell::services::sync
