/*
 * Deletes trashed notes from the database and then clears away the files that belonged to them.
 * Both public deletions get back the id and source path of what was deleted and pass them to
 * purge_note_assets(). The rows must go first: if the database refuses, the files are still
 * untouched.
 */
#include "services/trash.hpp"

#include <string>

#include "database/notes.hpp"
#include "services/image.hpp"
#include "services/pdf_view.hpp"
#include "util/log.hpp"

namespace lorewell::services::trash {

namespace fs = std::filesystem;

namespace {

// Letters and digits alone, so neither a dot nor a slash can lead the path elsewhere.
bool is_extension(std::string_view ext) {
  if (ext.empty()) return false;
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// True for exactly "pdfs/<id>.pdf" and "sources/<id>.<type>": the files this note's import wrote.
bool is_own_source_file(std::string_view path, std::int64_t note_id) {
  const std::string id = std::to_string(note_id);
  if (path == "pdfs/" + id + ".pdf") return true;
  // The closing dot keeps ids apart: for note 12, "sources/12.docx" matches and "sources/123.docx"
  // does not. "sources/12." fails for its empty extension.
  const std::string prefix = "sources/" + id + ".";
  return path.starts_with(prefix) && is_extension(path.substr(prefix.size()));
}

}  // namespace

void purge_note_assets(const fs::path& data_dir, std::int64_t note_id, std::optional<std::string_view> source) {
  // A failure here is logged and the source file is still dealt with.
  if (auto r = image::delete_note_images_dir(data_dir, note_id); !r)
    log::warn(kLogTarget, "删除笔记 {} 图片目录失败: {}", note_id, r.error().text());
  if (!source || !is_own_source_file(*source, note_id)) return;
  fs::path full = data_dir / fs::path(std::string(*source));
  std::error_code ec;
  // Without following links: a link in place of the file is removed itself, never its target.
  auto status = fs::symlink_status(full, ec);
  if (ec || !fs::exists(status)) return;
  // A folder of that name is left alone.
  if (!fs::is_regular_file(status) && !fs::is_symlink(status)) return;
  if (!fs::remove(full, ec) || ec) {
    log::warn(kLogTarget, "删除源文件 {} 失败: {}", full.string(), ec ? os_error_text(ec) : "not removed");
    return;
  }
  // Reached after the source itself was removed; a failed removal returns earlier and keeps the
  // viewing copies.
  pdf_view::remove_viewing_copies(data_dir, *source);
  log::info(kLogTarget, "已删除笔记 {} 源文件: {}", note_id, *source);
}

Result<void> permanent_delete_note(database::DbMutex& db, const fs::path& data_dir, std::int64_t id) {
  auto deleted = database::delete_trashed_note(db, id);
  if (!deleted) return std::unexpected(deleted.error());
  purge_note_assets(data_dir, deleted->id, deleted->source_file_path);
  return {};
}

Result<std::uint64_t> empty_trash(database::DbMutex& db, const fs::path& data_dir) {
  auto deleted = database::delete_all_trashed(db);
  if (!deleted) return std::unexpected(deleted.error());
  for (const auto& note : *deleted) purge_note_assets(data_dir, note.id, note.source_file_path);
  log::info(kLogTarget, "清空回收站: DB 删除 {} 条，清理 {} 个笔记的资产", deleted->size(), deleted->size());
  return deleted->size();
}

}  // namespace lorewell::services::trash
