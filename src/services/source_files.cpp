/*
 * Keeps a copy of a note's source file under the data directory and records its relative path in
 * the note's row. Lookups join that path to the data directory again, so the stored value doesn't
 * depend on where the directory lies. Reading a file for the page is separate and touches no note.
 */
#include "services/source_files.hpp"

#include <fmt/format.h>

#include "database/notes.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::source_files {

namespace fs = std::filesystem;

namespace {

// Largest file attached or handed to the page; its base64 text is a third larger again.
constexpr std::uintmax_t kMaxSourceBytes = 200ull * 1024 * 1024;

// Compared exactly, so "PDF" in capitals is refused.
constexpr std::string_view kAttachableTypes[] = {"pdf", "docx", "doc"};

// An existing directory is no error, so this can run before each copy.
Result<fs::path> ensure_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return dir;
}

}  // namespace

Result<fs::path> ensure_pdfs_dir(const fs::path& data_dir) { return ensure_dir(data_dir / kPdfsDir); }

Result<fs::path> ensure_sources_dir(const fs::path& data_dir) { return ensure_dir(data_dir / kSourcesDir); }

// A failed existence check also gives none, the same as a missing file.
std::optional<std::string> resolve_source_file_path(const fs::path& data_dir, std::string_view stored_path) {
  fs::path joined = data_dir / fs::path(stored_path);
  std::error_code ec;
  if (!fs::exists(joined, ec)) return std::nullopt;
  return unicode::lossy(joined.native());
}

// The row is updated last, so a failed read or write leaves the note's recorded path as it was.
Result<std::string> attach_source_file(AppState& state, const fs::path& data_dir, std::int64_t note_id,
                                       const std::string& source_path, const std::string& file_type) {
  auto dir = ensure_sources_dir(data_dir);
  if (!dir) return std::unexpected(dir.error());
  bool known = false;
  for (auto type : kAttachableTypes) known = known || type == file_type;
  if (!known) return std::unexpected(AppError::custom(fmt::format("不支持的文件类型: {}", file_type)));

  // The name depends only on note and type: attaching a second pdf to note 7 writes 7.pdf again.
  std::string relative = fmt::format("{}/{}.{}", kSourcesDir, note_id, file_type);
  auto bytes = files::read_regular_file(source_path, kMaxSourceBytes);
  if (!bytes) return std::unexpected(AppError::custom(fmt::format("拷贝源文件失败: {}", bytes.error().detail())));
  if (auto written = files::write_file_atomic(data_dir / relative, *bytes, files::kPrivateFileMode); !written)
    return std::unexpected(AppError::custom(fmt::format("拷贝源文件失败: {}", written.error().detail())));
  LW_TRY_VOID(database::update_note_source_file(state.db, note_id, relative, file_type));
  return relative;
}

// A missing note is an error, while a note without a source, or whose file is gone, gives an empty
// optional.
Result<std::optional<std::string>> source_file_absolute_path(AppState& state, const fs::path& data_dir,
                                                             std::int64_t note_id) {
  auto note = database::fetch_note(state.db, note_id);
  if (!note) return std::unexpected(note.error());
  if (!*note) return std::unexpected(AppError::custom(fmt::format("笔记 {} 不存在", note_id)));
  const auto& stored = (*note)->source_file_path;
  if (!stored) return std::optional<std::string>{};
  return resolve_source_file_path(data_dir, *stored);
}

// The whole file and its encoded text are in memory together; a file over the size limit is an
// error, not cut short.
Result<std::string> read_file_as_base64(const fs::path& path) {
  auto bytes = files::read_regular_file(path, kMaxSourceBytes);
  if (!bytes) return std::unexpected(AppError::custom(bytes.error().detail()));
  return base64::encode(*bytes);
}

}  // namespace lorewell::services::source_files
