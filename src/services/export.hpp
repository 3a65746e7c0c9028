// Markdown export: every live note (or those directly in one folder) as one file holding its
// content, in a directory tree that mirrors the note folders, with progress events; and one note
// to a chosen file. Nothing is written outside the chosen folder, whatever the names hold; two
// notes never share a file; files are replaced atomically. Both hold the connection's lock from
// their first query until they answer. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "error.hpp"
#include "models/sync.hpp"
#include "services/progress.hpp"
#include "state.hpp"
#include "util/json.hpp"

namespace lorewell::services::export_md {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::export";

// \ / : * ? " < > | become "_", the ends are trimmed, and an empty result is "未命名". The page
// proposes single-note file names with the same rule.
std::string sanitize_file_name(std::string_view name);

// One folder name or file stem made safe to create inside the export folder: control characters
// and "/" become "_", "." and ".." become "_" and "__", and the name is cut (at a character
// boundary) so that it fits the file system with ".md" and a numbering appended.
std::string safe_component(std::string_view name);

// The state's connection, locked; Custom "poisoned lock: ..." when poisoned.
Result<DbGuard> lock_db(AppState& state);

Result<ExportResult> export_notes(const AppHandle& app, AppState& state, const std::string& output_dir,
                                  std::optional<std::int64_t> folder_id);
Result<void> export_single_note(AppState& state, std::int64_t id, const std::string& file_path);

}  // namespace lorewell::services::export_md
