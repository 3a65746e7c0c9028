#include "services/import.hpp"

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::import {

namespace fs = std::filesystem;

namespace {

// A Markdown file larger than this is refused instead of read into a note.
constexpr std::uintmax_t kMaxMarkdownBytes = 64ull * 1024 * 1024;

// The note and its "md" source type in one statement: one commit per file, and no note is ever
// left without its type.
Result<void> insert_markdown_note(AppState& state, const std::string& title, const std::string& content,
                                  std::optional<std::int64_t> folder_id) {
  auto conn = state.db.lock();
  if (!conn) return std::unexpected(conn.error());
  return drop_value(db((*conn)->execute(
      "INSERT INTO notes (title, content, folder_id, source_file_path, source_file_type) VALUES (?1, ?2, ?3, NULL, 'md')",
      title, content, folder_id)));
}

}  // namespace

Json serialize_scanned_file(const ScannedFile& file) {
  Json out = Json::object();
  out["path"] = file.path;
  out["name"] = file.name;
  out["size"] = file.size;
  return out;
}

MarkdownWalk::MarkdownWalk(const fs::path& root) { enter(root); }

void MarkdownWalk::enter(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (!ec && it != fs::directory_iterator()) open_.push_back(std::move(it));
}

MarkdownWalk walk_markdown_folder(const fs::path& root) { return MarkdownWalk(root); }

std::optional<ScannedFile> next_markdown_file(MarkdownWalk& walk) {
  while (!walk.open_.empty()) {
    auto& it = walk.open_.back();
    if (it == fs::directory_iterator()) {
      walk.open_.pop_back();
      continue;
    }
    fs::directory_entry entry = *it;
    std::error_code ec;
    it.increment(ec);
    if (ec) walk.open_.pop_back();
    // Links are not followed, whatever they point to.
    auto status = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      walk.enter(entry.path());
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const fs::path& path = entry.path();
    auto ext = path.extension();
    if (ext != ".md" && ext != ".markdown") continue;
    auto size = entry.file_size(ec);
    return ScannedFile{unicode::lossy(path.native()), display_name(path), ec ? 0 : size};
  }
  return std::nullopt;
}

Result<std::vector<ScannedFile>> scan_markdown_folder(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::unexpected(AppError::invalid_input(fmt::format("路径不是文件夹: {}", path)));
  std::vector<ScannedFile> files;
  auto walk = walk_markdown_folder(path);
  while (auto file = next_markdown_file(walk)) files.push_back(std::move(*file));
  return files;
}

std::string display_name(const fs::path& path) {
  std::string stem = path.stem().native();
  if (stem.empty() || !unicode::is_valid_utf8(stem)) return "未命名";
  return stem;
}

std::expected<std::string, std::string> read_markdown_text(const fs::path& path) {
  auto bytes = files::read_regular_file(path, kMaxMarkdownBytes);
  if (!bytes) return std::unexpected(bytes.error().detail());
  if (auto bad = unicode::utf8_error(*bytes)) return std::unexpected(fmt::format("不是有效的 UTF-8 文本: {}", *bad));
  return std::move(*bytes);
}

std::optional<std::string> markdown_title(std::string_view text) {
  std::string_view rest = text;
  for (;;) {
    std::size_t nl = rest.find('\n');
    std::string_view line = unicode::trim(rest.substr(0, nl));
    if (line.starts_with("# ")) {
      std::string_view heading = line.substr(line.find_first_not_of('#'));
      heading = unicode::trim(heading);
      if (!heading.empty()) return std::string(heading);
    }
    bool passed_over = line.empty() || line.starts_with('#') || line.starts_with("---");
    if (!passed_over) return std::nullopt;
    if (nl == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nl + 1);
  }
}

ImportResult import_selected_files(const AppHandle& app, AppState& state, const std::vector<std::string>& paths,
                                   std::optional<std::int64_t> folder_id) {
  ImportResult result;
  const std::uint64_t total = paths.size();
  std::uint64_t current = 0;
  for (const auto& raw : paths) {
    fs::path path(raw);
    std::string name = display_name(path);
    app.emit("import:progress", Json(ImportProgress{++current, total, name}));
    auto text = read_markdown_text(path);
    if (!text) {
      result.errors.push_back(fmt::format("{}: 读取失败 - {}", name, text.error()));
      continue;
    }
    if (unicode::trim(*text).empty()) {
      ++result.skipped;
      continue;
    }
    std::string title = markdown_title(*text).value_or(name);
    if (auto inserted = insert_markdown_note(state, title, *text, folder_id); !inserted) {
      result.errors.push_back(fmt::format("{}: 导入失败 - {}", title, inserted.error().text()));
      continue;
    }
    ++result.imported;
  }
  app.emit("import:done", Json(result));
  return result;
}

}  // namespace lorewell::services::import
