/*
 * Stores, lists and deletes drafts as JSON files whose names are built from their keys. The same
 * key rule guards both directions: saving and deleting refuse a bad key before any path is made
 * from it, and listing ignores files whose names do not yield a valid one. No state is held
 * between calls; the folder is the only record.
 */
#include "services/drafts.hpp"

#include <algorithm>
#include <system_error>

#include "util/files.hpp"

namespace lorewell::services {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".json";

bool digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

fs::path folder(const fs::path& data_dir) { return data_dir / kDraftsFolder; }

Result<void> check_key(std::string_view key) {
  if (valid_draft_key(key)) return {};
  return std::unexpected(AppError::invalid_input(fmt::format("草稿名无效: {}", key)));
}

}  // namespace

bool valid_draft_key(std::string_view key) {
  if (key.starts_with("note-")) {
    std::string_view id = key.substr(5);
    // digits() must come first, since it rejects an empty id before front() reads it. Eighteen
    // digits always fit a signed 64-bit integer, and barring a leading zero gives each id one
    // spelling: "note-7", not "note-07".
    return digits(id) && id.size() <= 18 && id.front() != '0';
  }
  if (key.starts_with("daily-")) {
    std::string_view d = key.substr(6);
    // The length test comes first and keeps every index and substr after it in range.
    return d.size() == 10 && d[4] == '-' && d[7] == '-' && digits(d.substr(0, 4)) && digits(d.substr(5, 2)) &&
           digits(d.substr(8, 2));
  }
  return false;
}

Result<void> save_draft(const fs::path& data_dir, std::string_view key, const Json& draft) {
  LW_TRY_VOID(check_key(key));
  std::error_code ec;
  fs::create_directories(folder(data_dir), ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return files::write_file_atomic(folder(data_dir) / (std::string(key) + std::string(kSuffix)), json::dump(draft),
                                  files::kPrivateFileMode);
}

Result<std::vector<StoredDraft>> list_drafts(const fs::path& data_dir) {
  std::vector<StoredDraft> out;
  std::error_code ec;
  fs::directory_iterator it(folder(data_dir), ec);
  // The folder is first made by a save, so its absence means no drafts rather than a failure.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return std::unexpected(AppError::io(ec));
  // A failed increment turns the iterator into the end one, so the loop stops and the test after
  // it reports `ec`. A successful increment clears `ec`, which drops an error left by
  // is_regular_file on a skipped entry.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(kSuffix)) continue;
    std::string key = name.substr(0, name.size() - kSuffix.size());
    if (!valid_draft_key(key) || !it->is_regular_file(ec)) continue;
    auto text = files::read_regular_file(it->path());
    if (!text) continue;
    auto parsed = json::parse(*text);
    if (!parsed) continue;
    out.push_back({std::move(key), std::move(*parsed)});
  }
  if (ec) return std::unexpected(AppError::io(ec));
  // Keys compare as text, so "daily-" drafts precede "note-" ones and "note-10" comes before
  // "note-9".
  std::ranges::sort(out, {}, &StoredDraft::key);
  return out;
}

Result<void> delete_draft(const fs::path& data_dir, std::string_view key) {
  LW_TRY_VOID(check_key(key));
  std::error_code ec;
  // remove() leaves `ec` clear when the file does not exist, which makes a repeated delete
  // succeed.
  fs::remove(folder(data_dir) / (std::string(key) + std::string(kSuffix)), ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return {};
}

}  // namespace lorewell::services
