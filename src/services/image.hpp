// Note image files under <data dir>/lw_assets/images/<note id>/. No database access; safe from
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace lorewell::services::image {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::image";

// <data dir>/lw_assets/images; nothing is created.
std::filesystem::path images_dir(const std::filesystem::path& data_dir);
// Creates the images root with its parents and returns it.
Result<std::filesystem::path> ensure_images_dir(const std::filesystem::path& data_dir);
// Removes <images root>/<note id> with its content; a missing folder is success.
Result<void> delete_note_images_dir(const std::filesystem::path& data_dir, std::int64_t note_id);

}  // namespace lorewell::services::image
