// Safety copies: the library as it was before each import or pull replaced it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "services/sync.hpp"
#include "services/sync_journal.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace lorewell::services::sync {

namespace fs = std::filesystem;

namespace {

// "2026-05-01 09:03:07" -> "20260501-090307"; anything else gives the current time.
std::string stamp_of(std::string_view started_at) {
  // Only digits count, so "2026-05-01T09:03:07" gives the same stamp as the form with a space.
  std::string digits;
  for (char c : started_at)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() != 14) {
    digits.clear();
    for (char c : timeutil::format_local_time("%Y%m%d%H%M%S"))
      if (c >= '0' && c <= '9') digits += c;
  }
  // Eight digits, a dash and six digits: the 15 characters parse_name cuts out, and a fixed width,
  // so that text order is time order.
  return digits.substr(0, 8) + "-" + digits.substr(8);
}

// A name without "-N" has sequence 1; write_safety_copy numbers further copies of the same second
// from 2.
struct CopyName {
  std::string direction, stamp;
  int sequence = 1;
};

// Parses "<direction>-<stamp>[-N].zip".
std::optional<CopyName> parse_name(std::string_view name) {
  if (!name.ends_with(".zip")) return std::nullopt;
  name.remove_suffix(4);
  // The first dash ends the direction, so a direction that itself held a dash would not be read
  // back.
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  CopyName out{std::string(name.substr(0, dash)), {}, 1};
  std::string_view rest = name.substr(dash + 1);
  if (rest.size() < 15 || rest[8] != '-') return std::nullopt;
  out.stamp = std::string(rest.substr(0, 15));
  rest.remove_prefix(15);
  if (!rest.empty()) {
    if (rest.front() != '-' || rest.size() < 2) return std::nullopt;
    int n = 0;
    for (char c : rest.substr(1)) {
      // The bound is tested before the multiplication, so n never exceeds 100000 * 10 + 9 =
      // 1000009 and the int cannot overflow.
      if (c < '0' || c > '9' || n > 100000) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    out.sequence = n;
  }
  return out;
}

struct CopyFile {
  fs::path path;
  CopyName name;
  std::uint64_t size = 0;
};

// A missing backups folder gives an empty list, and names parse_name rejects are left out, so
// pruning never touches them.
std::vector<CopyFile> list_copies(const fs::path& data_dir) {
  std::vector<CopyFile> out;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / kBackupsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    auto name = parse_name(it->path().filename().string());
    if (!name) continue;
    out.push_back({it->path(), std::move(*name), static_cast<std::uint64_t>(it->file_size(ignored))});
  }
  // Oldest first.
  std::sort(out.begin(), out.end(), [](const CopyFile& a, const CopyFile& b) {
    // The sequence is compared as a number: "-10" sorts after "-2", which plain name order would
    // reverse.
    return std::tie(a.name.stamp, a.name.sequence) < std::tie(b.name.stamp, b.name.sequence);
  });
  return out;
}

// Flushes the folder itself, since syncing a file does not make its new name durable. Best effort:
// a failure is not reported.
void sync_dir(const fs::path& dir) {
  files::UniqueFd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.fd >= 0) ::fsync(fd.fd);
}

}  // namespace

Result<fs::path> write_safety_copy(AppState& state, std::string_view direction, std::string_view started_at,
                                   std::string_view app_version, std::stop_token stop) {
  const fs::path dir = state.data_dir / kBackupsFolder;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(AppError::io(files::last_os_error()));
  auto file = TempFile::create(dir, fmt::format("{}safety-", kTempPrefix), ".zip");
  if (!file) return std::unexpected(file.error());
  const SyncScope everything{true, true, true, true, true};
  // The false leaves the unfinished history row as it is in the copy, and the empty callback means
  // no progress is told.
  auto stats = export_snapshot(state, everything, app_version, file->fd(), false, RunWatch{std::move(stop), {}});
  if (!stats) {
    { TempFile dropped = std::move(*file); }
    std::error_code ec;
    fs::remove(dir, ec);  // only when it holds no older copy
    // Passed on unwrapped, because a stop is recognised by its exact text, which the prefix below
    // would change.
    if (stats.error().text() == kStopped) return std::unexpected(stats.error());
    return std::unexpected(AppError::custom(fmt::format("无法写入安全副本: {}", stats.error().text())));
  }
  // The data must be on disk before the final name exists, or a crash could leave a proper-looking
  // copy with missing contents.
  if (::fsync(file->fd()) != 0) return std::unexpected(AppError::io(files::last_os_error()));
  LW_TRY_VOID(file->close());
  const std::string base = fmt::format("{}-{}", direction.empty() ? "import" : direction, stamp_of(started_at));
  // A second pull at 09:03:07 on 2026-05-01 finds "pull-20260501-090307.zip" taken and becomes
  // "pull-20260501-090307-2.zip". After "-999" the call fails with EEXIST.
  for (int n = 1; n < 1000; ++n) {
    fs::path target = dir / (n == 1 ? base + ".zip" : fmt::format("{}-{}.zip", base, n));
    // A link never replaces an older copy of the same second.
    if (::link(file->path().c_str(), target.c_str()) == 0) {
      sync_dir(dir);
      prune_safety_copies(state.data_dir);
      return target;
    }
    if (errno != EEXIST) return std::unexpected(AppError::io(files::last_os_error()));
  }
  return std::unexpected(AppError::io(std::error_code(EEXIST, std::system_category())));
}

void prune_safety_copies(const fs::path& data_dir) {
  auto copies = list_copies(data_dir);
  std::uint64_t kept_bytes = 0;
  std::size_t kept = 0;
  bool full = false;
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
    // The newest copy stays whatever its size. Once a limit is hit, everything older goes, even a
    // copy that would still fit: with a limit of 100 bytes and sizes 60, 50, 10 from the newest,
    // only the 60 is kept.
    full = full || (kept > 0 && (kept >= kKeptSafetyCopies || kept_bytes + it->size > kSafetyCopiesBytes));
    if (!full) {
      ++kept;
      kept_bytes += it->size;
      continue;
    }
    std::error_code ec;
    // A copy that cannot be deleted is passed over without an error and is tried again at the next
    // pruning.
    fs::remove(it->path, ec);
    if (!ec) log::info(kLogTarget, "已删除较早的安全副本: {}", it->path.filename().string());
  }
}

void attach_safety_copies(const fs::path& data_dir, std::vector<SyncHistoryItem>& rows) {
  std::map<std::pair<std::string, std::string>, std::vector<fs::path>> files;
  // list_copies sorts by stamp and sequence, so each list is already in sequence order.
  for (auto& copy : list_copies(data_dir)) files[{copy.name.direction, copy.name.stamp}].push_back(copy.path);
  if (files.empty()) return;
  // Rows of one direction and second take that second's copies in the order they were made.
  std::vector<SyncHistoryItem*> order;
  for (auto& row : rows)
    if (row.success && (row.direction == "import" || row.direction == "pull")) order.push_back(&row);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->id < b->id; });
  std::map<std::pair<std::string, std::string>, std::size_t> used;
  for (auto* row : order) {
    const std::pair key{row->direction, stamp_of(row->started_at)};
    auto found = files.find(key);
    if (found == files.end()) continue;
    // Counts the copies of this key already given out. With two copies, rows 7 and 9 of one second
    // get the first and the "-2" copy; a third row gets none.
    std::size_t& n = used[key];
    if (n < found->second.size()) row->safety_copy = found->second[n++].string();
  }
}

}  // namespace lorewell::services::sync
