// File reading and writing with the project's safety rules: files picked by the user are read
// only when they are regular files within a size limit (never blocking on a FIFO or a device),
// and files are written atomically (a temporary file beside the target, then a rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lorewell::files {

// Default limit of a file read whole into memory.
inline constexpr std::uintmax_t kDefaultMaxRead = 512ull * 1024 * 1024;

// Reads the whole file. Refuses anything that is not a regular file (Io "不是普通文件: {}") and
// files larger than `max_bytes` (Io "文件过大: {} ({} 字节，上限 {} 字节)").
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes = kDefaultMaxRead);

// The mode of the files the program keeps for itself in the data directory (settings, images):
// readable by the user alone, whatever the umask lets through for others.
inline constexpr unsigned kPrivateFileMode = 0600;

// Writes `data` to a temporary file in the target's folder, flushes it and renames it over the
// target; on failure the target is left as it was and no temporary file remains. The new file is
// created with `mode` (less the umask).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

}  // namespace lorewell::files
