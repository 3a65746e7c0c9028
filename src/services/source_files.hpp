// The folders that keep the files notes were imported from ("pdfs" and "sources" under the data
// directory), and the resolution of a note's stored source path. No database access; safe from
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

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

}  // namespace lorewell::services::source_files
