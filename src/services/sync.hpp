// Snapshots of the library and the runs that move them: the sync history of each run, the
// snapshot export (a ZIP of the database copy, the asset folders, the interface settings and a
// manifest), the snapshot import, and the WebDAV push routine that joins an export to an upload.
//
// Archives stream to and from files, so memory does not grow with the library. An import checks
// the whole archive and stages every entry beside the library before it changes anything; its
// changes are then moved into place and undone if any step fails, so a failed import leaves the
// library as it was. One run at a time touches the library's files (AppState::sync_run); a
// second run is refused while one is going.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "database/notes.hpp"
#include "models/sync.hpp"
#include "services/progress.hpp"
#include "state.hpp"

namespace lorewell::services::sync {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::sync";
inline constexpr std::uint32_t kSnapshotVersion = 1;
inline constexpr std::string_view kTempDatabase = ".sync-tmp-app.db";
inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kDatabaseEntry = "app.db";
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kAssetsFolder = "lw_assets";
inline constexpr std::string_view kPdfsFolder = "pdfs";
inline constexpr std::string_view kSourcesFolder = "sources";
inline constexpr std::string_view kBusy = "另一个同步任务正在进行，请稍后再试";
// The error of a run that its stop token ended.
inline constexpr std::string_view kStopped = "已取消";

// What watches a long export or import: its stop token, on which it ends early with Custom
// kStopped, leaving nothing of itself, and a callback told of each entry before it is written or
// extracted (counting from 1; the last one is told at the total). Either may be empty.
struct RunWatch {
  std::stop_token stop;
  std::function<void(const FileProgress&)> progress;

  Result<void> check() const {
    if (stop.stop_requested()) return std::unexpected(AppError::custom(std::string(kStopped)));
    return {};
  }
  void tell(std::uint64_t current, std::uint64_t total, std::string_view name) const {
    if (progress) progress(FileProgress{current, total, std::string(name)});
  }
};

// ---- History --------------------------------------------------------------------------------

// The compact JSON of the counts.
std::string sync_stats_json(const SyncStats& stats);
// Complete the row of an export or push, or of an import or pull, with the run's outcome. A
// failed completion is dropped.
void finish_export_history(AppState& state, std::int64_t id, const Result<SyncResult>& outcome);
void finish_import_history(AppState& state, std::int64_t id, const Result<SyncManifest>& outcome);

// A row inserted when a run starts, with its start time as stored.
struct HistoryRow {
  std::int64_t id = 0;
  std::string direction;
  std::string started_at;
};
Result<HistoryRow> start_history(AppState& state, std::string_view direction);

// ---- One run at a time ------------------------------------------------------------------------

// Holds AppState::sync_run; Custom kBusy when another run holds it.
class RunGuard {
 public:
  static Result<RunGuard> acquire(AppState& state);

 private:
  explicit RunGuard(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

// ---- Export ---------------------------------------------------------------------------------

// The manifest's device: the host name, or "unknown".
std::string device_name(const std::optional<std::string>& host_name);

// Writes the snapshot of the scope to `out_fd`. The database copy carries no stored WebDAV
// password and no AI API key. Symbolic links are followed only to regular files inside the data
// directory. `finish_run_row`: the copy's newest running row (the run making it) is written
// finished. REQUIRES: the caller holds a RunGuard.
Result<SyncStats> export_snapshot(AppState& state, const SyncScope& scope, std::string_view app_version, int out_fd,
                                  bool finish_run_row = true, const RunWatch& watch = {});

// Writes the snapshot to `target` through a temporary file beside it, renamed into place when
// complete; on failure (a stop included) nothing is left at `target` nor beside it.
// REQUIRES: the caller holds a RunGuard.
Result<SyncResult> export_to_file(AppState& state, const SyncScope& scope, std::string_view app_version,
                                  const std::filesystem::path& target, const RunWatch& watch = {});

// ---- Import ---------------------------------------------------------------------------------

// Bounds that an archive must keep before anything of it is written.
struct ImportLimits {
  std::uint64_t max_entries = 1'000'000;
  std::uint64_t max_total_bytes = 64ull << 30;     // uncompressed, all entries together
  std::uint64_t max_ratio = 250;                   // uncompressed : compressed size of an entry
  std::uint64_t ratio_exempt_bytes = 16ull << 20;  // entries up to this size are not held to the ratio
  std::uint64_t max_manifest_bytes = 1ull << 20;
};

// "<dir>/app.db".
std::filesystem::path app_db_path(const std::filesystem::path& dir);

// The path components an entry may be written to inside the data directory, or none for a name
// that must not be written: absolute or network paths, drive letters and other colons, empty,
// "." or ".." components (any run of dots and blanks), and names whose first component begins
// with "app.db" (any case) other than "app.db" itself. Backslashes count as separators; a final
// separator marks a folder and leaves no component of its own.
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name);
std::optional<std::filesystem::path> safe_entry_target(const std::filesystem::path& data_dir, std::string_view name);

struct ImportOutcome {
  SyncManifest manifest;
  bool database_replaced = false;
  bool settings_replaced = false;
  // The run's finished row is in the new database already.
  bool history_recorded = false;
};

// Restores the snapshot at `archive`. Checks the manifest, every entry name and type, the size
// limits and the snapshot's database (integrity, version, schema; its triggers and views do not
// run) and stages all entries before any local change; then moves the staged files into place
// and swaps the database in under the connection's lock, undoing every step on failure. Local
// stored WebDAV passwords and AI API keys are kept in a database that replaces ours.
// REQUIRES: the caller holds a RunGuard.
// `run` is the history row of the run, named in the commit's journal.
// Before the first change, the current library is written as a safety copy (below), while the
// library's writes are held off (AppState::library_writes) until the swap is done.
// `watch`: each extracted file is told; a stop is heeded until the commit begins.
Result<ImportOutcome> import_snapshot(AppState& state, const std::filesystem::path& archive, bool overwrite,
                                      const ImportLimits& limits = {}, const HistoryRow& run = {},
                                      std::string_view app_version = {}, const RunWatch& watch = {});

// Swaps `extracted` in for the live database under the connection's lock: checkpoint and close
// the state's connection, keep the live file as `backup`, move `extracted` into place and open it
// with the start-up sequence. On failure the previous file is put back and opened again; the
// database file is never left missing or empty. The backup is removed on success.
Result<void> replace_live_database(database::DbMutex& db, const std::filesystem::path& db_path,
                                   const std::filesystem::path& extracted, const std::filesystem::path& backup);

// Removes stored WebDAV passwords that do not open on this computer, on a short second
// connection while the state's lock is held. Never fails; problems are logged.
void purge_stale_webdav_passwords(database::DbMutex& db, const std::filesystem::path& db_path);

// Reads only "manifest.json" of an archive (the WebDAV preview). Custom "解析云端 ZIP 失败: {}",
// "云端 ZIP 缺少 manifest.json", Io for unreadable text, Json for a malformed manifest.
Result<SyncManifest> read_remote_manifest(const std::filesystem::path& archive);
// The same for a snapshot file: "解析 ZIP 失败: {}", "ZIP 缺少 manifest.json，不是合法的同步包".
Result<SyncManifest> read_manifest(const std::filesystem::path& archive);

// The history row of an import or pull: finished in the database that remains. When the import
// replaced the database, the row of the start went with the old file, and the run is recorded
// in the new one with its start time.
void finish_import_run(AppState& state, const HistoryRow& row, const Result<ImportOutcome>& outcome);

// ---- What this computer has not sent ------------------------------------------------------------

// The local time ("YYYY-MM-DD HH:MM:SS") at which this computer's library was last sent away whole
// (a push or an export began) or replaced by a snapshot; kept in the library's configuration.
inline constexpr std::string_view kSentAtKey = "sync.sent_at";

struct Unsent {
  std::uint64_t count = 0;
  std::vector<std::string> titles;  // the most recently changed first, at most `shown`
};
// The notes created, changed or trashed since then (every note when nothing was ever sent).
Result<Unsent> unsent_changes(AppState& state, std::size_t shown = 5);
// Records `at` as the time the library was last sent. Never fails; a problem is logged.
void mark_sent(AppState& state, std::string_view at);
// Now, as the library's times are written.
std::string local_now();

// ---- Safety copies ----------------------------------------------------------------------------

// Copies of the library taken before each replace, in "<data dir>/backups", named
// "<direction>-<YYYYMMDD-HHMMSS of the run's start>[-N].zip". The newest kKeptSafetyCopies are kept,
// and of those only as many (newest first, the newest always) as fit in kSafetyCopiesBytes.
inline constexpr std::string_view kBackupsFolder = "backups";
inline constexpr std::size_t kKeptSafetyCopies = 5;
inline constexpr std::uint64_t kSafetyCopiesBytes = 2ull << 30;

// Writes the whole library (notes, pictures, PDFs, source files, settings) as a snapshot into the
// backups folder for the run, then prunes older copies. Its path. `stop` ends it early.
Result<std::filesystem::path> write_safety_copy(AppState& state, std::string_view direction,
                                                std::string_view started_at, std::string_view app_version,
                                                std::stop_token stop = {});
// Removes the older copies that the rule above does not keep.
void prune_safety_copies(const std::filesystem::path& data_dir);
// The safety copy of each successful import or pull row that still exists; empty where none.
void attach_safety_copies(const std::filesystem::path& data_dir, std::vector<SyncHistoryItem>& rows);

// ---- Start-up -------------------------------------------------------------------------------

// An import or pull that a killed process left in its commit, finished (`completed`: the new
// library is in place) or undone.
struct RecoveredRun {
  std::string direction;
  std::int64_t history_id = 0;
  std::string started_at;
  std::string stats_json;
  bool completed = false;
  bool database_replaced = false;  // the run's row went with the old database
};
struct Recovery {
  std::vector<RecoveredRun> runs;
};

// Before anything opens the library: finishes or undoes interrupted imports from their journals,
// removes staging folders of imports that had not begun to commit and the temporaries of killed
// pushes, pulls and exports. Never fails; what was done is logged.
Recovery recover_interrupted(const std::filesystem::path& data_dir);
// Once the database is open: the history rows of the recovered runs, and every row still marked
// running finished as interrupted.
void record_recovery(sqlite::Connection& conn, const Recovery& recovery);

// ---- Stopping transfers -------------------------------------------------------------------------

// The token the WebDAV transfers of a run watch. A new one is handed out once the last was stopped,
// except after a stop for good (the program is ending), when every token comes stopped.
std::stop_token run_stop_token();
// Stops the transfers under way; `for_good` also those that would start later.
void stop_runs(bool for_good);

// ---- Push -------------------------------------------------------------------------------------

struct PushOutcome {
  SyncStats stats;
  std::string finished_at;
};

// Exports the scope to a temporary file in the data directory and uploads it as this computer's
// snapshot. `stop` ends the export or the transfer early. Once the server has the snapshot, the
// run's row (the newest running push row) is recorded as done, so that a kill from then on does
// not leave it interrupted; the caller finishes it again with the outcome. REQUIRES: the caller
// holds a RunGuard.
Result<PushOutcome> push_snapshot(AppState& state, const SyncScope& scope, std::string_view app_version,
                                  std::string_view url, std::string_view username, std::string_view password,
                                  std::stop_token stop = {});

// A private temporary file in `dir` (name prefix + random), removed on destruction.
class TempFile {
 public:
  static Result<TempFile> create(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Closes the descriptor, keeping the file.
  Result<void> close();
  // Keeps the file after destruction.
  void release() { path_.clear(); }

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace lorewell::services::sync
