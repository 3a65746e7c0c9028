// Deleting notes for good: the rows go first (in the database layer), then each note's own files
// under the data directory. File clean-up never fails the caller; failures are logged. Takes no
// lock while touching files; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "database/notes.hpp"

namespace lorewell::services::trash {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::trash";

// Removes the note's image folder and its imported source file. Only the forms the importers
// record are removed, pdfs/<id>.pdf and sources/<id>.<type>, and only as a file: any other
// recorded path (a Markdown file opened from disk, the database, another note's file) is left.
void purge_note_assets(const std::filesystem::path& data_dir, std::int64_t note_id,
                       std::optional<std::string_view> source_file_path);

// Deletes one trashed note and then its files; NotFound "笔记 {} 不存在或不在回收站".
Result<void> permanent_delete_note(database::DbMutex& db, const std::filesystem::path& data_dir, std::int64_t id);
// Deletes every trashed note and then their files; the number of notes deleted.
Result<std::uint64_t> empty_trash(database::DbMutex& db, const std::filesystem::path& data_dir);

}  // namespace lorewell::services::trash
