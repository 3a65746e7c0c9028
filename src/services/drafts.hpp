// Unsaved text of the page kept on disk until it is saved or given up: one JSON file per draft
// under "drafts" in the data directory, so a reload, a crash or a kill loses at most the last
// moments of typing. The folder is not among the snapshot's folders, so drafts never sync.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "util/json.hpp"

namespace lorewell::services {

inline constexpr std::string_view kDraftsFolder = "drafts";

// A draft's key names what it belongs to: "note-<id>" or "daily-<YYYY-MM-DD>" (a day whose note
// does not exist yet). Anything else is refused, so a key never reaches outside the folder.
bool valid_draft_key(std::string_view key);

struct StoredDraft {
  std::string key;
  Json draft;  // what the page stored, as it stored it
};

// Replaces the draft of `key` at once (a whole file or the old one, never half of one).
Result<void> save_draft(const std::filesystem::path& data_dir, std::string_view key, const Json& draft);
// Every stored draft, by key; unreadable files are skipped.
Result<std::vector<StoredDraft>> list_drafts(const std::filesystem::path& data_dir);
// Removing a draft that is not there is no error.
Result<void> delete_draft(const std::filesystem::path& data_dir, std::string_view key);

}  // namespace lorewell::services
