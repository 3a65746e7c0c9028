// The import's commit journal. Before the first live path changes, the commit's plan is written
// durably into the staging folder: every step (a folder made, a live path set aside and the staged
// one moved in) and the database swap. Each step is a rename, so what is on disk tells how far a
// step got; the journal itself is written only before the first step and once all is done. At
// start-up an interrupted commit is finished (it was done, or the database was swapped, which
// comes after every other step: a step the disk lost is done again) or undone, so the library is
// wholly the old one or wholly the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lorewell::services::sync {

// Called with the name of each step of a commit, push or pull as it is reached; the crash tests
// stop the process there. Null in the program.
extern void (*step_hook)(std::string_view step);
inline void reached(std::string_view step) {
  if (step_hook) step_hook(step);
}

inline constexpr std::string_view kStagingPrefix = "app.db.import-";
// Push and pull temporaries, and the database copy of an export, in the data directory.
inline constexpr std::string_view kTempPrefix = ".sync-tmp-";
// The unfinished file of an export, beside its target.
inline constexpr std::string_view kExportPartPrefix = ".lw-export-";
inline constexpr std::string_view kJournalFile = "journal.json";

// One step of a commit; paths relative to the data directory.
struct CommitStep {
  enum class Kind { MakeDir, Move };
  Kind kind = Kind::Move;
  std::filesystem::path target;
  std::optional<std::filesystem::path> staged;  // Move: the new content; none makes an empty folder
  std::optional<std::filesystem::path> backup;  // Move: where the live path is set aside first
};

struct CommitPlan {
  std::string direction;  // of the run's history row
  std::int64_t history_id = 0;
  std::string started_at;
  std::string stats_json;  // the manifest's counts
  std::vector<CommitStep> steps;
  bool database = false;
  std::uint64_t database_inode = 0;  // of the staged database, which the swap renames into place
  bool committed = false;            // every step done and the database swapped
};

// Written beside a temporary name, flushed and renamed, the folder flushed too.
Result<void> write_journal(const std::filesystem::path& staging, const CommitPlan& plan);
Result<CommitPlan> read_journal(const std::filesystem::path& staging);

Result<void> run_step(const std::filesystem::path& data_dir, const CommitStep& step);
// Undoes the steps, last first, judging from what is on disk how far each got; a step not begun
// is left alone, so the whole plan may be passed. True when everything was put back.
bool undo_steps(const std::filesystem::path& data_dir, const std::vector<CommitStep>& steps);
// Finishes the steps that are not done, first to last, judging from what is on disk how far each
// got: after the database was swapped, a step that did not reach the disk (power lost before the
// file system wrote it) is done now. True when every step is done.
bool redo_steps(const std::filesystem::path& data_dir, const std::vector<CommitStep>& steps);
// Removes the staging folder, its journal last.
void remove_staging(const std::filesystem::path& staging);

}  // namespace lorewell::services::sync
