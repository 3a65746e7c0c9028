/*
 * Turns a Markdown file on disk into a note, or brings the note already linked to it up to date.
 * The path is resolved to a lookup key and the text is read and checked before the database is
 * touched, so an unreadable or blank file changes nothing. The key then decides between creating a
 * note, leaving an identical one alone and replacing its content. Each database helper takes the
 * lock for itself and releases it on return.
 */
#include "services/open_markdown.hpp"

#include <fmt/format.h>

#include "database/notes.hpp"
#include "database/statement_helpers.hpp"
#include "services/import.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::import {

namespace fs = std::filesystem;

namespace {

struct LinkedNote {
  std::int64_t id = 0;
  std::string content;
};

// A missing row is a normal outcome, returned as an empty optional inside a successful result;
// only lock and query failures become errors. Deleted notes do not match, so reopening their file
// makes a new note.
Result<std::optional<LinkedNote>> find_linked_note(AppState& state, const std::string& key) {
  auto conn = state.db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto row = (*conn)->query_row(
      "SELECT id, content FROM notes\n"
      "             WHERE source_file_path = ?1 AND is_deleted = 0\n"
      "             LIMIT 1",
      [](const sqlite::Row& r) -> sqlite::Result<LinkedNote> {
        auto id = r.get<std::int64_t>(0);
        if (!id) return std::unexpected(id.error());
        auto content = r.get<std::string>(1);
        if (!content) return std::unexpected(content.error());
        return LinkedNote{*id, std::move(*content)};
      },
      key);
  if (!row) {
    if (row.error().is_no_rows()) return std::optional<LinkedNote>{};
    return std::unexpected(AppError::database(std::move(row.error())));
  }
  return std::optional<LinkedNote>(std::move(*row));
}

// Title and folder are left as they are; only the content and the local-time stamp change.
Result<void> replace_content(AppState& state, std::int64_t id, const std::string& text) {
  auto conn = state.db.lock();
  if (!conn) return std::unexpected(conn.error());
  return database::require_change(
      (*conn)->execute("UPDATE notes SET content = ?1, updated_at = datetime('now','localtime')\n"
                       "             WHERE id = ?2",
                       text, id),
      AppError::not_found(fmt::format("笔记 {} 不存在", id)));
}

}  // namespace

Json serialize_open_markdown_result(const OpenMarkdownResult& result) {
  Json out = Json::object();
  out["noteId"] = result.note_id;
  out["wasSynced"] = result.was_synced;
  return out;
}

std::string canonical_path_text(const std::string& file_path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(file_path, ec);
  if (ec) return file_path;
  return unicode::lossy(canonical.native());
}

Result<OpenMarkdownResult> open_markdown_file(AppState& state, const std::string& file_path) {
  // The key follows links but the name does not: if a.md links to b.md, the lookup uses b.md's
  // path while the fallback title is "a".
  std::string key = canonical_path_text(file_path);
  fs::path path(file_path);
  std::string name = display_name(path);
  auto text = read_markdown_text(path);
  if (!text)
    return std::unexpected(AppError::custom(fmt::format("读取文件失败: {} ({})", file_path, text.error().detail())));
  if (unicode::trim(*text).empty())
    return std::unexpected(AppError::invalid_input(fmt::format("文件内容为空: {}", file_path)));

  auto linked = find_linked_note(state, key);
  if (!linked) return std::unexpected(linked.error());
  if (!*linked) {
    // The title must be taken before the text is moved into the note. A first heading "# Plan"
    // gives "Plan"; without one the file name serves.
    std::string title = markdown_title(*text).value_or(name);
    auto note = database::insert_note(state.db, {std::move(title), std::move(*text), std::nullopt});
    if (!note) return std::unexpected(note.error());
    (void)database::update_note_source_file(state.db, note->id, key, "md");
    return OpenMarkdownResult{note->id, false};
  }
  // The comparison is exact, so even a changed trailing newline leads to an update.
  if ((*linked)->content == *text) return OpenMarkdownResult{(*linked)->id, false};
  LW_TRY_VOID(replace_content(state, (*linked)->id, *text));
  log::info(kLogTarget, "[open-md] 检测到 {} 内容变化，已同步到笔记 #{}", key, (*linked)->id);
  return OpenMarkdownResult{(*linked)->id, true};
}

}  // namespace lorewell::services::import
