// File reading and writing with the project's safety rules: files picked by the user are read
// only when they are regular files within a size limit (never blocking on a FIFO or a device),
// and files are written atomically (a temporary file beside the target, then a rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "error.hpp"

namespace lorewell::files {

// The error of the system call that failed last on this thread.
std::error_code last_os_error();

// An open file descriptor, closed with the object.
struct UniqueFd {
  int fd = -1;
  UniqueFd() = default;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  ~UniqueFd();
};

// Writes every byte, going on after short writes and interruptions.
Result<void> write_all(int fd, const char* data, std::size_t size);

// Default limit of a file read whole into memory.
inline constexpr std::uintmax_t kDefaultMaxRead = 512ull * 1024 * 1024;

// Reads the whole file. Refuses anything that is not a regular file (Io "不是普通文件: {}") and
// files larger than `max_bytes` (Io "文件过大: {} ({} 字节，上限 {} 字节)").
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes = kDefaultMaxRead);

// Writes `data` to a temporary file in the target's folder, flushes it and renames it over the
// target; on failure the target is left as it was and no temporary file remains.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data);

}  // namespace lorewell::files
