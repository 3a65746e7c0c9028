// The files notes were imported from: the "pdfs" and "sources" folders under the data directory,
// attaching a picked file to a note as its source, turning a note's stored source path into an
// absolute one, and reading a picked file for the page. The lock is taken only inside the note
// statements, never during a copy or a read. Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "state.hpp"

namespace lorewell::services::source_files {

inline constexpr std::string_view kPdfsDir = "pdfs";
inline constexpr std::string_view kSourcesDir = "sources";

// <data dir>/pdfs, created with its parents; an existing folder is fine.
Result<std::filesystem::path> ensure_pdfs_dir(const std::filesystem::path& data_dir);
// <data dir>/sources, the same.
Result<std::filesystem::path> ensure_sources_dir(const std::filesystem::path& data_dir);

// The data directory joined with the stored path (an absolute stored path stands for itself), as
// text, when something exists there; none otherwise.
std::optional<std::string> resolve_source_file_path(const std::filesystem::path& data_dir,
                                                    std::string_view stored_path);

// Copies the file to sources/<note id>.<type> (type "pdf", "docx" or "doc") and records it as the
// note's source; returns the relative path. The copy stays when the note does not exist.
Result<std::string> attach_source_file(AppState& state, const std::filesystem::path& data_dir, std::int64_t note_id,
                                       const std::string& source_path, const std::string& file_type);

// The absolute path of the note's source file, none when it has none or the file is gone. The
// error's text is the page's ("笔记 {} 不存在" for a missing note).
Result<std::optional<std::string>> source_file_absolute_path(AppState& state, const std::filesystem::path& data_dir,
                                                             std::int64_t note_id);

// A regular file within the size limit, as standard base64; the error is Custom with the reader's
// text, which the page shows as it is.
Result<std::string> read_file_as_base64(const std::filesystem::path& path);

}  // namespace lorewell::services::source_files
