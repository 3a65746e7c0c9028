// Sync history completion, the run guard, temporary files and the WebDAV push routine.
#include "services/sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "database/config.hpp"
#include "database/sync_history.hpp"
#include "database/with_connection.hpp"
#include "services/sync_journal.hpp"
#include "services/webdav.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace lorewell::services::sync {

namespace fs = std::filesystem;

namespace {
// PushOutcome::finished_at takes this form, with a "T". It must not be compared as text with
// local_now's times, which have a blank there: "2024-05-01T08:00:00" sorts after "2024-05-01
// 09:00:00".
constexpr std::string_view kTimePattern = "%Y-%m-%dT%H:%M:%S";
}

std::string sync_stats_json(const SyncStats& stats) {
  std::string out;
  out.reserve(128);
  out += json::dump(serialize_sync_stats(stats));
  return out;
}

// A failed run stores its error's text and an empty JSON object, so the stats are JSON in both
// cases.
void finish_export_history(AppState& state, std::int64_t id, const Result<SyncResult>& outcome) {
  if (outcome) (void)database::finish_sync_history(state.db, id, true, std::nullopt, sync_stats_json(outcome->stats));
  else (void)database::finish_sync_history(state.db, id, false, outcome.error().text(), "{}");
}

void finish_import_history(AppState& state, std::int64_t id, const Result<SyncManifest>& outcome) {
  if (outcome) (void)database::finish_sync_history(state.db, id, true, std::nullopt, sync_stats_json(outcome->stats));
  else (void)database::finish_sync_history(state.db, id, false, outcome.error().text(), "{}");
}

// The start time is read back from the new row so that the text carried along is the stored one.
// If that read fails, the local clock stands in and the run goes on; a failed insert is an error.
Result<HistoryRow> start_history(AppState& state, std::string_view direction) {
  auto id = database::insert_sync_history(state.db, direction);
  if (!id) return std::unexpected(id.error());
  HistoryRow row{*id, std::string(direction), {}};
  auto started = database::sync_history_started_at(state.db, *id);
  row.started_at = started ? *started : timeutil::format_local_time("%Y-%m-%d %H:%M:%S");
  return row;
}

// The order of the checks matters: a row already recorded must not be added twice, and after a
// replacement the id of the start no longer names this run's row. A failed import falls through to
// the last branch, because the old database, with its row, is still in place.
void finish_import_run(AppState& state, const HistoryRow& row, const Result<ImportOutcome>& outcome) {
  if (outcome && outcome->history_recorded) return;
  if (outcome && outcome->database_replaced) {
    // The row of the start lived in the file that was replaced: the run is recorded in the
    // database that now holds the library, with the time it started.
    (void)database::insert_finished_sync_history(state.db, row.direction, row.started_at, true, std::nullopt,
                                                 sync_stats_json(outcome->manifest.stats));
    return;
  }
  if (outcome) finish_import_history(state, row.id, outcome->manifest);
  else finish_import_history(state, row.id, std::unexpected(outcome.error()));
}

Result<RunGuard> RunGuard::acquire(AppState& state) {
  // try_to_lock turns a second run away at once instead of making it wait. The lock moves into the
  // guard and is released when the guard is destroyed.
  std::unique_lock lock(state.sync_run, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(AppError::custom(std::string(kBusy)));
  return RunGuard(std::move(lock));
}

// ---- Temporary files ------------------------------------------------------------------------

Result<TempFile> TempFile::create(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  std::random_device rd;
  // O_EXCL makes an existing name fail with EEXIST, the one error worth another draw; others are
  // returned at once. A name is the prefix, 16 hex digits from two 32-bit draws, and the suffix.
  // Mode 0600 keeps the file to its owner.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path p = dir / fmt::format("{}{:08x}{:08x}{}", prefix, rd(), rd(), suffix);
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(p), fd);
    if (errno != EEXIST) return std::unexpected(AppError::io(std::error_code(errno, std::system_category())));
  }
  return std::unexpected(AppError::io(std::error_code(EEXIST, std::system_category())));
}

// The source is left with an empty path and descriptor -1, so its destructor neither closes the
// descriptor nor deletes the file that now belongs to the new object.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void> TempFile::close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  // Cleared before the result is looked at: after a failed close the number may already belong to
  // another file, so the destructor must not close it again.
  fd_ = -1;
  if (rc != 0) return std::unexpected(AppError::io(std::error_code(errno, std::system_category())));
  return {};
}

// ---- What this computer has not sent ------------------------------------------------------------

std::string local_now() { return timeutil::format_local_time("%Y-%m-%d %H:%M:%S"); }

// A lost write leaves the older time in place, so unsent_changes reports too many notes rather
// than too few.
void mark_sent(AppState& state, std::string_view at) {
  if (auto r = database::set_config_value(state.db, kSentAtKey, at); !r)
    log::warn(kLogTarget, "记录推送时间失败: {}", r.error().text());
}

Result<Unsent> unsent_changes(AppState& state, std::size_t shown) {
  auto since = database::get_config_value(state.db, kSentAtKey);
  if (!since) return std::unexpected(since.error());
  const std::string at = since->value_or("");
  // The times compare as text because "YYYY-MM-DD HH:MM:SS" sorts in time order. COALESCE is
  // needed since SQLite's two-argument MAX gives NULL if either side is NULL. The count covers all
  // matches while titles are cut: 8 changed notes with `shown` 5 give count 8 and 5 titles.
  return database::with_connection(state.db, [&](sqlite::Connection& conn) -> Result<Unsent> {
    // A change in the second the library was sent counts as unsent: it may have come after.
    auto titles = lorewell::db(conn.query_list(
        "SELECT title FROM notes WHERE created_at >= ?1 OR updated_at >= ?1 OR (is_deleted = 1 AND deleted_at >= ?1) "
        "ORDER BY MAX(updated_at, COALESCE(deleted_at, '')) DESC, id DESC",
        [](const sqlite::Row& r) { return r.get<std::string>(0); }, at));
    if (!titles) return std::unexpected(titles.error());
    Unsent out;
    out.count = titles->size();
    for (std::size_t i = 0; i < titles->size() && i < shown; ++i) out.titles.push_back((*titles)[i]);
    return out;
  });
}

// ---- Stopping transfers -------------------------------------------------------------------------

namespace {
// Guards both variables below.
std::mutex g_stop_mutex;
std::stop_source g_stop;
bool g_stopped_for_good = false;
}  // namespace

std::stop_token run_stop_token() {
  std::lock_guard lock(g_stop_mutex);
  // A stop request cannot be taken back, so a fresh source replaces the stopped one. Tokens handed
  // out earlier stay tied to the old source and remain stopped.
  if (g_stop.stop_requested() && !g_stopped_for_good) g_stop = std::stop_source();
  return g_stop.get_token();
}

void stop_runs(bool for_good) {
  std::lock_guard lock(g_stop_mutex);
  // Sticky: a later stop_runs(false) does not undo a stop for good.
  g_stopped_for_good = g_stopped_for_good || for_good;
  // Stop callbacks run inside this call with the mutex held, so a callback must not call
  // run_stop_token or stop_runs.
  g_stop.request_stop();
}

// ---- Push -------------------------------------------------------------------------------------

namespace {

// Finishes the run's row (the newest running push, as the snapshot's copy names it) as done.
void record_push_done(AppState& state, const SyncStats& stats) {
  auto done = database::with_connection(state.db, [&](sqlite::Connection& conn) -> Result<void> {
    return drop_value(lorewell::db(
        conn.execute("UPDATE sync_history SET finished_at = datetime('now', 'localtime'), success = 1, error = NULL, "
                     "stats_json = ?1 WHERE id = (SELECT MAX(id) FROM sync_history WHERE finished_at IS NULL AND "
                     "direction = 'push')",
                     sync_stats_json(stats))));
  });
  if (!done) log::warn(kLogTarget, "记录推送完成失败: {}", done.error().text());
}

}  // namespace

Result<PushOutcome> push_snapshot(AppState& state, const SyncScope& scope, std::string_view app_version,
                                  std::string_view url, std::string_view username, std::string_view password,
                                  std::stop_token stop) {
  auto file = TempFile::create(state.data_dir, fmt::format("{}push-", kTempPrefix), ".zip");
  if (!file) return std::unexpected(file.error());
  // Taken before the export reads anything. With a start at 10:00:00 and an upload done at
  // 10:00:40, a note edited at 10:00:20 still counts as unsent, though the snapshot may lack it.
  const std::string sent_at = local_now();
  auto stats = export_snapshot(state, scope, app_version, file->fd(), true, RunWatch{stop, {}});
  if (!stats) return std::unexpected(stats.error());
  // The upload works from the path, so the descriptor is done with; a write error that shows up at
  // close ends the push before anything is sent. The file itself goes when `file` is destroyed, on
  // each way out.
  LW_TRY_VOID(file->close());
  reached("exported");
  const std::string name = webdav::own_snapshot_name();
  webdav::WebDavClient client(url, username, password);
  client.set_stop(std::move(stop));
  LW_TRY_VOID(client.upload_snapshot(name, file->path()));
  // A push without notes must not move the time, or unsent_changes would drop notes that were not
  // sent.
  if (scope.notes) mark_sent(state, sent_at);
  // The server has the snapshot: from here on a kill leaves the run recorded as done.
  record_push_done(state, *stats);
  reached("uploaded");
  return PushOutcome{*stats, timeutil::format_local_time(kTimePattern)};
}

}  // namespace lorewell::services::sync
