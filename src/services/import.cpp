#include "services/import.hpp"

#include <fmt/format.h>

#include "database/links.hpp"

#include "util/files.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::import {

namespace fs = std::filesystem;

namespace {

// A Markdown file larger than this is refused instead of read into a note.
constexpr std::uintmax_t kMaxMarkdownBytes = 64ull * 1024 * 1024;

// Files are read ahead and written in one transaction per batch: a commit per file would cost
// more than the file.
constexpr std::size_t kBatchFiles = 64;
constexpr std::size_t kBatchBytes = 8u << 20;

// One file of a batch: the note to make, or the error that already stopped it.
struct BatchFile {
  std::string title;
  std::string text;
  std::optional<std::string> error;
};

// A note the import made and the wiki-link titles of its body, linked once every note is in.
struct MadeNote {
  std::int64_t id;
  std::vector<std::string> titles;
};

// The note and its "md" source type in one statement, so that no note is ever without its type.
Result<void> insert_markdown_note(sqlite::Connection& conn, const BatchFile& file,
                                  std::optional<std::int64_t> folder_id) {
  return drop_value(
      db(conn.execute("INSERT INTO notes (title, content, folder_id, source_file_path, source_file_type) VALUES (?1, "
                      "?2, ?3, NULL, 'md')",
                      file.title, file.text, folder_id)));
}

std::string import_failed(const BatchFile& file, const AppError& error) {
  return fmt::format("{}: 导入失败 - {}", file.title, error.text());
}

// One try at writing the batch's files that have no error yet, each inside a savepoint of its
// own, so that a file that fails is undone alone. False when a failure took the whole
// transaction with it: that file now carries its error and the batch must be written again.
bool try_batch(sqlite::Connection& conn, std::vector<BatchFile>& batch, std::optional<std::int64_t> folder_id,
               std::uint64_t& imported, std::vector<MadeNote>& made) {
  auto tx = db(sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate));
  if (!tx) {
    for (auto& file : batch)
      if (!file.error) file.error = import_failed(file, tx.error());
    return true;
  }
  std::vector<BatchFile*> written;
  std::vector<MadeNote> ids;
  for (auto& file : batch) {
    if (file.error) continue;
    Result<void> inserted = db(conn.execute_batch("SAVEPOINT import_file"));
    if (inserted) inserted = insert_markdown_note(conn, file, folder_id);
    std::int64_t id = conn.last_insert_rowid();
    if (inserted) inserted = db(conn.execute_batch("RELEASE import_file"));
    if (inserted) {
      written.push_back(&file);
      ids.push_back({id, {}});
      continue;
    }
    file.error = import_failed(file, inserted.error());
    if (!conn.in_transaction()) return false;
    if (!conn.execute_batch("ROLLBACK TO import_file") || !conn.execute_batch("RELEASE import_file")) return false;
  }
  if (auto committed = db(tx->commit()); !committed) {
    for (auto* file : written) file->error = import_failed(*file, committed.error());
    return true;
  }
  imported += written.size();
  for (std::size_t i = 0; i < written.size(); ++i) {
    ids[i].titles = database::wiki_link_titles(written[i]->text);
    if (!ids[i].titles.empty()) made.push_back(std::move(ids[i]));
  }
  return true;
}

// Writes the batch and reports its errors in file order; every file is all or nothing.
void write_batch(AppState& state, std::vector<BatchFile>& batch, std::optional<std::int64_t> folder_id,
                 ImportResult& result, std::vector<MadeNote>& made) {
  if (auto conn = state.db.lock(); !conn) {
    for (auto& file : batch)
      if (!file.error) file.error = import_failed(file, conn.error());
  } else {
    while (!try_batch(**conn, batch, folder_id, result.imported, made)) {
    }
  }
  for (auto& file : batch)
    if (file.error) result.errors.push_back(std::move(*file.error));
  batch.clear();
}

// The imported notes' links, as a save in the editor records them: after every note is in, so a
// link to a note later in the same import is found. The notes stay whatever happens to a link.
void record_links(AppState& state, const std::vector<MadeNote>& made, ImportResult& result) {
  if (made.empty()) return;
  auto conn = state.db.lock();
  if (!conn) {
    result.errors.push_back(fmt::format("链接未能记录: {}", conn.error().text()));
    return;
  }
  for (const auto& note : made)
    if (auto done = database::record_note_links(**conn, note.id, note.titles); !done)
      result.errors.push_back(fmt::format("链接未能记录: {}", done.error().text()));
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
  if (!fs::is_directory(path, ec))
    return std::unexpected(AppError::invalid_input(fmt::format("路径不是文件夹: {}", path)));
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

Result<std::string> read_markdown_text(const fs::path& path) {
  auto bytes = files::read_regular_file(path, kMaxMarkdownBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto bad = unicode::utf8_error(*bytes))
    return std::unexpected(AppError::custom(fmt::format("不是有效的 UTF-8 文本: {}", *bad)));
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
  std::vector<BatchFile> batch;
  std::vector<MadeNote> made;
  std::size_t batch_bytes = 0;
  for (const auto& raw : paths) {
    fs::path path(raw);
    std::string name = display_name(path);
    app.emit("import:progress", Json(ImportProgress{++current, total, name}));
    auto text = read_markdown_text(path);
    if (!text) {
      batch.push_back({name, {}, fmt::format("{}: 读取失败 - {}", name, text.error().detail())});
    } else if (unicode::trim(*text).empty()) {
      ++result.skipped;
      continue;
    } else {
      std::string title = markdown_title(*text).value_or(name);
      batch_bytes += text->size();
      batch.push_back({std::move(title), std::move(*text), std::nullopt});
    }
    if (batch.size() >= kBatchFiles || batch_bytes >= kBatchBytes) {
      write_batch(state, batch, folder_id, result, made);
      batch_bytes = 0;
    }
  }
  write_batch(state, batch, folder_id, result, made);
  record_links(state, made, result);
  app.emit("import:done", Json(result));
  return result;
}

}  // namespace lorewell::services::import
