// The snapshot export: the database copy, the asset folders, the interface settings and the
// manifest, streamed into a ZIP file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "database/with_connection.hpp"
#include "services/crypto.hpp"
#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_journal.hpp"
#include "util/files.hpp"
#include "util/host.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTimePattern = "%Y-%m-%dT%H:%M:%S";

using files::last_os_error;

using Fd = files::UniqueFd;

struct DirCount {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Opens a file to archive: a regular file, or a symbolic link to a regular file that lies inside
// the data directory. None for anything else (skipped).
Result<std::optional<std::pair<int, std::uint64_t>>> open_for_archive(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return std::optional<std::pair<int, std::uint64_t>>{};
  fs::path real = path;
  if (fs::is_symlink(status)) {
    real = fs::canonical(path, ec);
    if (ec || !paths::is_within(root, real)) {
      log::warn(kLogTarget, "导出跳过指向数据目录之外的链接: {}", unicode::lossy(path.string()));
      return std::optional<std::pair<int, std::uint64_t>>{};
    }
  } else if (!fs::is_regular_file(status)) {
    return std::optional<std::pair<int, std::uint64_t>>{};
  }
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(AppError::io(last_os_error()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::optional<std::pair<int, std::uint64_t>>{};
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::optional<std::pair<int, std::uint64_t>>(std::pair{fd, static_cast<std::uint64_t>(st.st_size)});
}

// Calls `add(name, fd, size)` for each file of `dir` that goes into a snapshot, named with `prefix`.
template <class F>
Result<DirCount> walk_archived(const fs::path& root, const fs::path& dir, std::string_view prefix, F&& add) {
  DirCount count;
  std::error_code ec;
  auto status = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(status)) return count;
  if (fs::is_symlink(status)) {
    fs::path real = fs::canonical(dir, ec);
    if (ec || !paths::is_within(root, real) || !fs::is_directory(real, ec)) return count;
  } else if (!fs::is_directory(status)) {
    return count;
  }
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return count;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    const fs::path& path = it->path();
    auto opened = open_for_archive(root, path);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) continue;
    Fd file{(*opened)->first};
    const std::uint64_t size = (*opened)->second;
    fs::path rel = path.lexically_relative(dir);
    if (rel.empty() || *rel.begin() == "..")
      return std::unexpected(
          AppError::custom(fmt::format("路径拼接失败: {} 不在 {} 之内", path.string(), dir.string())));
    std::string name = std::string(prefix) + unicode::lossy(rel.generic_string());
    std::replace(name.begin(), name.end(), '\\', '/');
    LW_TRY_VOID(add(name, file.fd, size));
    ++count.files;
    count.bytes += size;
  }
  return count;
}

Result<std::uint64_t> count_rows(sqlite::Connection& conn, std::string_view sql) {
  return lorewell::db(conn.query_row(sql, [](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); }));
}

// Removes what must not leave this computer from the copy: stored WebDAV passwords and AI API
// keys. Freed space is zeroed and no journal is written, so the removed text is nowhere in the
// file. The row of the run making the snapshot is written finished: a snapshot exists only once
// its run has succeeded.
Result<void> scrub_copy(const fs::path& copy, const SyncStats& stats, bool finish_run_row) {
  auto conn = lorewell::db(sqlite::Connection::open(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  if (!conn) return std::unexpected(conn.error());
  if (finish_run_row)
    LW_TRY_VOID(drop_value(lorewell::db(
        conn->execute("UPDATE sync_history SET finished_at = datetime('now', 'localtime'), success = 1, error = NULL, "
                      "stats_json = ?1 WHERE id = (SELECT MAX(id) FROM sync_history WHERE finished_at IS NULL)",
                      sync_stats_json(stats)))));
  return lorewell::db(
      conn->execute_batch("PRAGMA secure_delete = ON;"
                          "PRAGMA journal_mode = MEMORY;"
                          "BEGIN;"
                          "DELETE FROM app_config WHERE substr(key, 1, 19) = 'sync.webdav_pw_enc.';"
                          "UPDATE ai_models SET api_key = NULL WHERE api_key IS NOT NULL;"
                          "COMMIT;"));
}

// Makes the database copy and adds it as "app.db". The rows are counted under the same hold of
// the lock as the copy is made, so the manifest counts what the copy holds.
Result<void> add_database(ZipWriter& zip, AppState& state, SyncStats& stats, bool finish_run_row,
                          const RunWatch& watch) {
  const fs::path copy = state.data_dir / kTempDatabase;
  struct RemoveCopy {
    const fs::path& p;
    ~RemoveCopy() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } remove_copy{copy};
  LW_TRY_VOID(database::with_connection(state.db, [&](sqlite::Connection& conn) -> Result<void> {
    for (auto [sql, count] : {std::pair{"SELECT COUNT(*) FROM notes WHERE is_deleted = 0", &SyncStats::notes_count},
                              std::pair{"SELECT COUNT(*) FROM folders", &SyncStats::folders_count},
                              std::pair{"SELECT COUNT(*) FROM tags", &SyncStats::tags_count}}) {
      auto n = count_rows(conn, sql);
      if (!n) return std::unexpected(n.error());
      stats.*count = *n;
    }
    std::error_code ec;
    fs::remove(copy, ec);
    auto stmt = lorewell::db(conn.prepare("VACUUM INTO ?1"));
    if (!stmt) return std::unexpected(stmt.error());
    LW_TRY_VOID(lorewell::db(stmt->bind(1, std::string_view(copy.native()))));
    // A stop interrupts the copy of a large library: the statement fails and the copy goes.
    struct Interrupt {
      sqlite3* db;
      ~Interrupt() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
    } interrupt{conn.raw()};
    sqlite3_progress_handler(
        interrupt.db, 1000,
        [](void* token) { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; },
        const_cast<std::stop_token*>(&watch.stop));
    auto copied = drop_value(lorewell::db(stmt->execute()));
    if (!copied && watch.stop.stop_requested()) return watch.check();
    return copied;
  }));
  LW_TRY_VOID(scrub_copy(copy, stats, finish_run_row));
  Fd file{::open(copy.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(AppError::io(last_os_error()));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(AppError::io(last_os_error()));
  return zip.add_file(kDatabaseEntry, file.fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

std::string device_name(const std::optional<std::string>& host_name) { return host_name ? *host_name : "unknown"; }

Result<SyncStats> export_snapshot(AppState& state, const SyncScope& scope, std::string_view app_version, int out_fd,
                                  bool finish_run_row, const RunWatch& watch) {
  LW_TRY_VOID(watch.check());
  auto zip = ZipWriter::open(out_fd, std::chrono::system_clock::now(), watch.stop);
  if (!zip) return std::unexpected(zip.error());
  const fs::path& dir = state.data_dir;
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec) root = dir;
  SyncStats stats;

  // The folders are counted first: the copy's row of this run carries the counts, and the
  // database comes first in the archive.
  struct Folder {
    bool in_scope;
    std::string_view name;
    std::uint64_t SyncStats::*count;
  };
  const Folder asset_folders[] = {Folder{scope.images, kAssetsFolder, &SyncStats::images_count},
                                  Folder{scope.pdfs, kPdfsFolder, &SyncStats::pdfs_count},
                                  Folder{scope.sources, kSourcesFolder, &SyncStats::sources_count}};
  auto count_folders = [&](auto&& add) -> Result<void> {
    for (const Folder& f : asset_folders) {
      if (!f.in_scope) continue;
      auto added = walk_archived(root, dir / f.name, std::string(f.name) + "/", add);
      if (!added) return std::unexpected(added.error());
      stats.*f.count = added->files;
      stats.assets_size += added->bytes;
    }
    return {};
  };
  // Each entry is told before it is written, out of the entries counted first; files that come
  // or go meanwhile move the total, and the manifest, the last entry, is told at it.
  std::uint64_t total = 0, current = 0;
  auto next_entry = [&](std::string_view name, bool last = false) -> Result<void> {
    LW_TRY_VOID(watch.check());
    ++current;
    total = last ? current : std::max(total, current);
    watch.tell(current, total, name);
    return {};
  };
  if (scope.notes || watch.progress) {
    LW_TRY_VOID(count_folders([](const std::string&, int, std::uint64_t) -> Result<void> { return {}; }));
    std::error_code settings_ec;
    total = (scope.notes ? 1 : 0) + stats.images_count + stats.pdfs_count + stats.sources_count +
            (scope.settings && fs::exists(dir / kSettingsFile, settings_ec) ? 1 : 0) + 1;
  }
  if (scope.notes) {
    LW_TRY_VOID(next_entry(kDatabaseEntry));
    LW_TRY_VOID(add_database(*zip, state, stats, finish_run_row, watch));
  }
  // The counts are those of what the archive holds.
  stats.images_count = stats.pdfs_count = stats.sources_count = stats.assets_size = 0;
  LW_TRY_VOID(count_folders([&](const std::string& name, int fd, std::uint64_t size) -> Result<void> {
    LW_TRY_VOID(next_entry(name));
    return zip->add_file(name, fd, size);
  }));
  if (scope.settings) {
    auto opened = open_for_archive(root, dir / kSettingsFile);
    if (!opened) return std::unexpected(opened.error());
    if (*opened) {
      Fd file{(*opened)->first};
      LW_TRY_VOID(next_entry(kSettingsFile));
      LW_TRY_VOID(zip->add_file(kSettingsFile, file.fd, (*opened)->second));
    }
  }

  SyncManifest manifest;
  manifest.schema_version = kSnapshotVersion;
  manifest.device = device_name(host::host_name());
  manifest.exported_at = timeutil::format_local_time(kTimePattern);
  manifest.app_version = std::string(app_version);
  manifest.scope = scope;
  manifest.stats = stats;
  std::string text;
  text.reserve(128);
  text += json::dump_pretty(serialize_sync_manifest_value(manifest));
  LW_TRY_VOID(next_entry(kManifestEntry, true));
  LW_TRY_VOID(zip->add_bytes(kManifestEntry, text));
  LW_TRY_VOID(zip->finish());
  return stats;
}

Result<SyncResult> export_to_file(AppState& state, const SyncScope& scope, std::string_view app_version,
                                  const fs::path& target, const RunWatch& watch) {
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  auto file = TempFile::create(parent, std::string(kExportPartPrefix), ".part");
  if (!file) return std::unexpected(file.error());
  // Where the unfinished file lies, for start-up after a kill: it is outside the data folder.
  auto record = TempFile::create(state.data_dir, fmt::format("{}export-", kTempPrefix), ".ref");
  if (!record) return std::unexpected(record.error());
  {
    std::error_code ec;
    const std::string where = fs::absolute(file->path(), ec).string();
    LW_TRY_VOID(files::write_all(record->fd(), where.data(), where.size()));
    if (::fsync(record->fd()) != 0) return std::unexpected(AppError::io(last_os_error()));
  }
  reached("export-recorded");
  const std::string sent_at = local_now();
  auto stats = export_snapshot(state, scope, app_version, file->fd(), true, watch);
  if (!stats) return std::unexpected(stats.error());
  // A stop asked for while the last entry was written is heeded too: nothing reaches the target.
  LW_TRY_VOID(watch.check());
  // The file keeps the private mode it was created with: it holds the whole library.
  if (::fsync(file->fd()) != 0) return std::unexpected(AppError::io(last_os_error()));
  LW_TRY_VOID(file->close());
  std::error_code ec;
  fs::rename(file->path(), target, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  file->release();
  if (scope.notes) mark_sent(state, sent_at);
  return SyncResult{*stats, timeutil::format_local_time(kTimePattern)};
}

}  // namespace lorewell::services::sync
