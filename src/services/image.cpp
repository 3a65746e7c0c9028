#include "services/image.hpp"

#include "util/log.hpp"

namespace lorewell::services::image {

namespace fs = std::filesystem;

fs::path images_dir(const fs::path& data_dir) { return data_dir / "lw_assets" / "images"; }

Result<fs::path> ensure_images_dir(const fs::path& data_dir) {
  fs::path dir = images_dir(data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return dir;
}

Result<void> delete_note_images_dir(const fs::path& data_dir, std::int64_t note_id) {
  fs::path dir = images_dir(data_dir) / std::to_string(note_id);
  std::error_code ec;
  auto st = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(st)) return {};
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  log::info(kLogTarget, "已删除笔记 {} 的所有图片", note_id);
  return {};
}

}  // namespace lorewell::services::image
