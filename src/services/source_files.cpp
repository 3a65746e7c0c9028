#include "services/source_files.hpp"

#include "util/unicode.hpp"

namespace lorewell::services::source_files {

namespace fs = std::filesystem;

namespace {
Result<fs::path> ensure_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return dir;
}
}  // namespace

Result<fs::path> ensure_pdfs_dir(const fs::path& data_dir) { return ensure_dir(data_dir / kPdfsDir); }

Result<fs::path> ensure_sources_dir(const fs::path& data_dir) { return ensure_dir(data_dir / kSourcesDir); }

std::optional<std::string> resolve_source_file_path(const fs::path& data_dir, std::string_view stored_path) {
  fs::path joined = data_dir / fs::path(stored_path);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(joined, ec))) return std::nullopt;
  return unicode::lossy(joined.native());
}

}  // namespace lorewell::services::source_files
