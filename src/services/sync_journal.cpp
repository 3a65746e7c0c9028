// The commit journal and the start-up recovery of interrupted runs.
#include "services/sync_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "services/sync.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::sync {

namespace fs = std::filesystem;

void (*step_hook)(std::string_view step) = nullptr;

namespace {

// Written to sync_history for a run that start-up has rolled back. The second text goes to rows
// the final sweep in record_recovery still finds open, where nothing is claimed about restored
// data.
constexpr std::string_view kInterruptedImport = "导入被中断，已恢复为导入前的数据";
constexpr std::string_view kInterruptedRun = "同步被中断：程序在运行中退出";

using files::last_os_error;
using Fd = files::UniqueFd;

// Paths are kept as hex: file names need not be UTF-8.
std::string hex(const fs::path& p) {
  std::string out;
  // The unsigned type keeps bytes above 0x7f in the range 128 to 255, so each byte gives exactly
  // two digits: the UTF-8 path "a/é" becomes 612fc3a9.
  for (unsigned char c : p.native()) out += fmt::format("{:02x}", c);
  return out;
}

// Reverses hex() and yields nothing for a value that is not a string, has an odd length, holds
// other characters, or names a path outside the data directory.
std::optional<fs::path> unhex(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned byte = 0;
    for (char c : s.substr(i, 2)) {
      // Only lowercase digits are accepted, as hex() writes them. For "2f" the loop gives 2, then
      // 2 * 16 + 15 = 47, which is '/'.
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      byte = byte * 16 + static_cast<unsigned>(d);
    }
    out += static_cast<char>(byte);
  }
  fs::path p(out);
  // Only paths below the data directory.
  if (p.empty() || p.is_absolute()) return std::nullopt;
  // The test is made on whole components, so "a/../b" is refused while a file called "a..b"
  // passes.
  for (const auto& c : p)
    if (c == "..") return std::nullopt;
  return p;
}

// An absent path is written as null rather than left out, so staged stays at index 2 and backup at
// index 3 for read_journal.
Json optional_hex(const std::optional<fs::path>& p) { return p ? Json(hex(*p)) : Json(nullptr); }

// Does not follow symlinks, so a dangling link counts as present. A path whose status cannot be
// read counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A rename lives in the directory's own data, so the directory has to be synced as well before the
// new name can be relied on after a power loss.
Result<void> fsync_dir(const fs::path& dir) {
  Fd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) return std::unexpected(AppError::io(last_os_error()));
  return {};
}

}  // namespace

// Writes the whole plan to a temporary name, syncs it, then renames it over the journal. A reader
// finds either the previous journal or the complete new one, and a leftover temporary file is
// ignored because read_journal opens only the final name.
Result<void> write_journal(const fs::path& staging, const CommitPlan& plan) {
  Json steps = Json::array();
  for (const auto& s : plan.steps) {
    if (s.kind == CommitStep::Kind::MakeDir) steps.push_back(Json::array({"mkdir", hex(s.target)}));
    else steps.push_back(Json::array({"move", hex(s.target), optional_hex(s.staged), optional_hex(s.backup)}));
  }
  Json j = {{"direction", plan.direction}, {"historyId", plan.history_id}, {"startedAt", plan.started_at},
            {"stats", plan.stats_json},    {"database", plan.database},    {"databaseInode", plan.database_inode},
            {"committed", plan.committed}, {"steps", std::move(steps)}};
  const std::string text = json::dump(j);
  const fs::path tmp = staging / (std::string(kJournalFile) + ".tmp");
  {
    Fd fd{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, files::kPrivateFileMode)};
    if (fd.fd < 0) return std::unexpected(AppError::io(last_os_error()));
    LW_TRY_VOID(files::write_all(fd.fd, text.data(), text.size()));
    // Has to come before the rename: otherwise the new name could reach the disk ahead of the
    // content and point at an empty or partial journal.
    if (::fsync(fd.fd) != 0) return std::unexpected(AppError::io(last_os_error()));
  }
  std::error_code ec;
  fs::rename(tmp, staging / kJournalFile, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return fsync_dir(staging);
}

// Parses the journal strictly: one bad step rejects the whole plan, since recovery from a partial
// step list would leave the library half old and half new. The size limit is 256 MiB.
Result<CommitPlan> read_journal(const fs::path& staging) {
  auto text = files::read_regular_file(staging / kJournalFile, 256ull << 20);
  if (!text) return std::unexpected(text.error());
  auto j = json::parse(*text);
  auto bad = [] { return std::unexpected(AppError::custom("导入日志无法读取")); };
  if (!j || !j->is_object()) return bad();
  CommitPlan plan;
  try {
    plan.direction = j->at("direction").get<std::string>();
    plan.history_id = j->at("historyId").get<std::int64_t>();
    plan.started_at = j->at("startedAt").get<std::string>();
    plan.stats_json = j->at("stats").get<std::string>();
    plan.database = j->at("database").get<bool>();
    plan.database_inode = j->at("databaseInode").get<std::uint64_t>();
    plan.committed = j->at("committed").get<bool>();
    for (const auto& s : j->at("steps")) {
      CommitStep step;
      const std::string& kind = s.at(0).get_ref<const std::string&>();
      auto target = unhex(s.at(1));
      if (!target) return bad();
      step.target = *target;
      if (kind == "mkdir") {
        step.kind = CommitStep::Kind::MakeDir;
      } else if (kind == "move") {
        // Null leaves the optional field empty, which carries meaning: no staged path means an
        // emptied folder, no backup means nothing was there before.
        for (auto [index, field] : {std::pair{2, &step.staged}, std::pair{3, &step.backup}}) {
          if (s.at(index).is_null()) continue;
          auto p = unhex(s.at(index));
          if (!p) return bad();
          *field = *p;
        }
      } else {
        return bad();
      }
      plan.steps.push_back(std::move(step));
    }
  } catch (const Json::exception&) {
    // Reached for a missing key, a wrong type or a step array that is too short, all of which the
    // checked accessors above report by throwing.
    return bad();
  }
  return plan;
}

// Applies one step, with its paths taken relative to data_dir. It leaves traces that undo_steps
// and redo_steps read back later: a staged path that has gone was moved in, and a backup that
// exists means the live path was set aside.
Result<void> run_step(const fs::path& data_dir, const CommitStep& step) {
  std::error_code ec;
  const fs::path target = data_dir / step.target;
  if (step.kind == CommitStep::Kind::MakeDir) {
    // Creates a single level, so the parent must exist already and steps must list outer folders
    // first. A directory that is already there is not an error.
    fs::create_directory(target, ec);
    if (ec) return std::unexpected(AppError::io(ec));
    return {};
  }
  if (step.backup) {
    const fs::path backup = data_dir / *step.backup;
    fs::create_directories(backup.parent_path(), ec);
    if (ec) return std::unexpected(AppError::io(ec));
    // The live path is moved, not copied, and before the staged one arrives. A stop between the
    // two renames leaves the target missing with both backup and staged path in place, from which
    // recovery can go either way.
    fs::rename(target, backup, ec);
    if (ec) return std::unexpected(AppError::io(ec));
    reached("set-aside");
  }
  if (step.staged) fs::rename(data_dir / *step.staged, target, ec);
  else fs::create_directory(target, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return {};
}

// Walks backwards, because later steps may lie inside folders made by earlier ones: after mkdir
// "a" and a move to "a/b", "a/b" must go before "a" is empty enough to remove. It judges each step
// by what is on disk, so steps that never ran are passed over. A failure is logged and the rest
// are still tried.
bool undo_steps(const fs::path& data_dir, const std::vector<CommitStep>& steps) {
  bool complete = true;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    std::error_code ec;
    const fs::path target = data_dir / it->target;
    if (it->kind == CommitStep::Kind::MakeDir) {
      // Only an empty folder goes: one that is not empty held something before.
      if (present(target)) fs::remove(target, ec);
      // Skips the error check below, so a folder that could not be removed because it has content
      // does not make the undo incomplete.
      continue;
    }
    if (it->backup) {
      // The backup is there only once the live path was set aside: whatever then sits at the
      // target is new.
      const fs::path backup = data_dir / *it->backup;
      // No backup means the live path was never moved, or an earlier undo has already put it back,
      // so the target is the old data and must stay.
      if (!present(backup)) continue;
      if (present(target)) fs::remove_all(target, ec);
      // Runs only if the target was cleared. Otherwise the backup stays in staging, and the false
      // result makes recover_commit keep that folder.
      if (!ec) fs::rename(backup, target, ec);
    } else if ((!it->staged || !present(data_dir / *it->staged)) && present(target)) {
      // Nothing was there before: the target is new once the staged path has left.
      fs::remove_all(target, ec);
    }
    if (ec) {
      log::error(kLogTarget, "撤销导入步骤失败: {}: {}", unicode::lossy(target.string()), ec.message());
      complete = false;
    }
  }
  return complete;
}

// Runs forwards, so folders exist before anything moves into them, and repeats only what the disk
// does not show as done. Like undo_steps, it carries on after a failure and reports it in the
// result.
bool redo_steps(const fs::path& data_dir, const std::vector<CommitStep>& steps) {
  bool complete = true;
  for (const CommitStep& step : steps) {
    std::error_code ec;
    const fs::path target = data_dir / step.target;
    if (step.kind == CommitStep::Kind::MakeDir) {
      if (!present(target)) fs::create_directory(target, ec);
    } else {
      // Not done while the staged path is still there, or, for an emptied folder, while the live
      // one has not been set aside.
      const bool staged_left = step.staged && present(data_dir / *step.staged);
      // A step without a backup had nothing to set aside, so it counts as done in this respect.
      const bool aside = !step.backup || present(data_dir / *step.backup);
      // With the staged path gone and the backup present, the step is finished and skipped. With
      // the staged path still there and no backup, both renames are made. An emptied folder that
      // was set aside but not recreated needs only the new directory.
      if (staged_left || !aside || (!step.staged && !present(target))) {
        if (!aside && present(target)) {
          const fs::path backup = data_dir / *step.backup;
          fs::create_directories(backup.parent_path(), ec);
          if (!ec) fs::rename(target, backup, ec);
        }
        if (!ec && staged_left) fs::rename(data_dir / *step.staged, target, ec);
        else if (!ec && !step.staged && !present(target)) fs::create_directory(target, ec);
      }
    }
    if (ec) {
      log::error(kLogTarget, "完成导入步骤失败: {}: {}", unicode::lossy(target.string()), ec.message());
      complete = false;
    }
  }
  return complete;
}

// Deletes the journal last. recover_commit takes a folder without one as a commit that never began
// and reports no run, so a cleanup cut short must still leave the plan readable.
void remove_staging(const fs::path& staging) {
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != kJournalFile) {
      // A separate code keeps one failed removal from ending the loop, which stops on ec.
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  fs::remove_all(staging, ec);
}

// ---- Start-up ---------------------------------------------------------------------------------

namespace {

std::optional<std::uint64_t> inode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino);
}

// Finishes or undoes the commit in `staging`; none when the folder is kept.
std::optional<RecoveredRun> recover_commit(const fs::path& data_dir, const fs::path& staging) {
  const std::string shown = unicode::lossy(staging.string());
  if (!present(staging / kJournalFile)) {
    // Stopped before the first change: only staged copies are lost.
    remove_staging(staging);
    log::info(kLogTarget, "已清理中断导入的暂存目录（尚未改动资料库）: {}", shown);
    return std::nullopt;
  }
  auto plan = read_journal(staging);
  if (!plan) {
    log::error(kLogTarget, "中断导入的日志无法读取，暂存目录保留: {}: {}", shown, plan.error().text());
    return std::nullopt;
  }
  const fs::path db = app_db_path(data_dir);
  // A rename keeps the inode number, so a live database with the recorded inode is taken as the
  // new one. If the live file is missing, inode_of returns nothing and the comparison is false.
  const bool swapped =
      plan->committed || (plan->database && inode_of(db) == std::optional<std::uint64_t>(plan->database_inode));
  RecoveredRun run{plan->direction, plan->history_id, plan->started_at, plan->stats_json, swapped, plan->database};
  if (swapped) {
    // The database goes in after every other step: the library is wholly the new one once the
    // steps the disk may have lost are done again, and what is left of the staging folder is the
    // old library's.
    if (!plan->committed && !redo_steps(data_dir, plan->steps)) {
      log::error(kLogTarget, "完成中断的导入未完成，暂存目录保留: {}", shown);
      return std::nullopt;
    }
    remove_staging(staging);
    log::info(kLogTarget, "已完成中断的导入（数据库已替换），清理暂存目录: {}", shown);
    return run;
  }
  std::error_code ec;
  const fs::path backup = staging / "app.db.backup";
  // Covers a stop after the old database was moved away and before another took its place. A live
  // database is never overwritten here.
  if (!present(db) && present(backup)) {
    fs::rename(backup, db, ec);
    if (ec) {
      log::error(kLogTarget, "恢复原数据库失败，暂存目录保留: {}: {}", shown, ec.message());
      return std::nullopt;
    }
  }
  if (!undo_steps(data_dir, plan->steps)) {
    log::error(kLogTarget, "撤销中断的导入未完成，暂存目录保留: {}", shown);
    return std::nullopt;
  }
  remove_staging(staging);
  log::info(kLogTarget, "已撤销中断的导入（{} 个步骤），资料库恢复为导入前: {}", plan->steps.size(), shown);
  return run;
}

// The unfinished export file that `record` names, if it is still one of ours.
void remove_export_part(const fs::path& record) {
  auto text = files::read_regular_file(record, 1 << 16);
  if (!text) return;
  const fs::path part(*text);
  const std::string name = part.filename().string();
  std::error_code ec;
  // The path comes from a file's content, so it must be absolute, carry the export prefix and
  // ".part" ending, and be a regular file, not a link, before it is deleted.
  if (!part.is_absolute() || !name.starts_with(kExportPartPrefix) || !name.ends_with(".part") ||
      !fs::is_regular_file(fs::symlink_status(part, ec)))
    return;
  fs::remove(part, ec);
  if (!ec) log::info(kLogTarget, "已清理中断导出遗留的文件: {}", unicode::lossy(part.string()));
}

}  // namespace

// Settles the files on disk and returns the runs that record_recovery then writes to the history.
// That call has to come second, since the database file itself may be put back here. Paths are
// collected before any work, because recovery changes the directory being listed.
Recovery recover_interrupted(const fs::path& data_dir) {
  Recovery out;
  std::error_code ec;
  std::vector<fs::path> staging, temps;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    auto status = it->symlink_status(ignored);
    if (name.starts_with(kStagingPrefix) && fs::is_directory(status)) staging.push_back(it->path());
    if (name.starts_with(kTempPrefix) && fs::is_regular_file(status)) temps.push_back(it->path());
  }
  // A safety copy that was being written when the process died.
  for (fs::directory_iterator it(data_dir / kBackupsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->path().filename().string().starts_with(kTempPrefix) && it->is_regular_file(ignored))
      temps.push_back(it->path());
  }
  ec.clear();
  std::sort(staging.begin(), staging.end());
  for (const auto& s : staging)
    if (auto run = recover_commit(data_dir, s)) out.runs.push_back(std::move(*run));
  for (const auto& t : temps) {
    // The record holds the only path to the unfinished export used here, so it is read before the
    // record itself is removed below.
    if (t.filename().string().starts_with(fmt::format("{}export-", kTempPrefix))) remove_export_part(t);
    std::error_code rm;
    fs::remove(t, rm);
    if (!rm) log::info(kLogTarget, "已清理中断同步遗留的临时文件: {}", unicode::lossy(t.string()));
  }
  return out;
}

// Brings sync_history in line with the recovered runs. The closing sweep must stay last: if it
// closed the open rows first, the updates by id would match nothing, and a completed run would
// stay marked as failed.
void record_recovery(sqlite::Connection& conn, const Recovery& recovery) {
  auto report = [](const auto& r) {
    if (!r) log::warn(kLogTarget, "记录中断的同步失败: {}", r.error().message);
  };
  for (const auto& run : recovery.runs) {
    const std::string direction = run.direction.empty() ? "import" : run.direction;
    // The database was not replaced, so the row with history_id is still in it and can be closed
    // as a success.
    if (run.completed && !run.database_replaced) {
      report(
          conn.execute("UPDATE sync_history SET finished_at = datetime('now', 'localtime'), success = 1, "
                       "error = NULL, stats_json = ?2 WHERE id = ?1 AND finished_at IS NULL",
                       run.history_id, run.stats_json.empty() ? "{}" : run.stats_json));
      continue;
    }
    // The database now in place came from the import, so history_id, an id from the old one, is
    // not used. A row is inserted unless a successful one with the same direction and start time
    // exists.
    if (run.completed) {
      // The run may have written its row before it was killed.
      report(
          conn.execute("INSERT INTO sync_history (direction, started_at, finished_at, success, error, stats_json) "
                       "SELECT ?1, COALESCE(NULLIF(?2, ''), datetime('now', 'localtime')), "
                       "datetime('now', 'localtime'), 1, NULL, ?3 WHERE NOT EXISTS (SELECT 1 FROM sync_history "
                       "WHERE direction = ?1 AND started_at = ?2 AND success = 1)",
                       direction, run.started_at, run.stats_json.empty() ? "{}" : run.stats_json));
      continue;
    }
    auto updated = conn.execute(
        "UPDATE sync_history SET finished_at = datetime('now', 'localtime'), success = 0, error = ?2 "
        "WHERE id = ?1 AND finished_at IS NULL",
        run.history_id, kInterruptedImport);
    report(updated);
    // No open row with this id was found, so the failure gets a row of its own. If the update
    // itself failed, only the warning is logged.
    if (updated && *updated == 0)
      report(
          conn.execute("INSERT INTO sync_history (direction, started_at, finished_at, success, error, stats_json) "
                       "VALUES (?1, COALESCE(NULLIF(?2, ''), datetime('now', 'localtime')), "
                       "datetime('now', 'localtime'), 0, ?3, '{}')",
                       direction, run.started_at, kInterruptedImport));
  }
  // No run goes on before start-up ends: a row still running belongs to a process that died.
  report(
      conn.execute("UPDATE sync_history SET finished_at = datetime('now', 'localtime'), success = 0, error = ?1 "
                   "WHERE finished_at IS NULL",
                   kInterruptedRun));
}

}  // namespace lorewell::services::sync
