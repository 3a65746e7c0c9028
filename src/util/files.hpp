// File reading and writing with the project's safety rules: files picked by the user are read
// only when they are regular files within a size limit (never blocking on a FIFO or a device),
// and files are written atomically (a temporary file beside the target, then a rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// The mode of the files the program keeps for itself in the data directory (settings, images):
// readable by the user alone, whatever the umask lets through for others.
inline constexpr unsigned kPrivateFileMode = 0600;

// Writes `data` to a temporary file in the target's folder, flushes it and renames it over the
// target; on failure the target is left as it was and no temporary file remains. The new file is
// created with `mode` (less the umask).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// write_file_atomic onto a path the user chose (an export): a target that exists and is not a
// regular file (a FIFO, a device, a link, a folder) is refused (Io "导出目标不是普通文件: {}"),
// never replaced.
Result<void> write_export_file(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// The first half of an atomic write, for a caller that decides the final name later or must be
// able to take the write back: the data written and flushed under a temporary name in `dir`
// (named as for `target_name`). place_as renames it into place; unless placed, the destructor
// removes it. Not thread-safe.
class StagedFile {
 public:
  static Result<StagedFile> write(const std::filesystem::path& dir, std::string_view target_name, std::string_view data,
                                  unsigned mode = 0644);
  StagedFile(StagedFile&& other) noexcept : temp_(std::exchange(other.temp_, {})) {}
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Renames the file over `path`, which must be in the same file system; on failure it stays
  // staged.
  Result<void> place_as(const std::filesystem::path& path);

 private:
  explicit StagedFile(std::filesystem::path temp) : temp_(std::move(temp)) {}
  std::filesystem::path temp_;  // empty once placed
};

// The target's file name when `file_name` is of the form write_file_atomic gives its temporary
// files (".<target>.<8 hex digits>.tmp"), so that leftovers of an interrupted write can be found.
std::optional<std::string_view> atomic_write_target(std::string_view file_name);

// Removes from `dir` the regular files that interrupted atomic writes left (named as
// atomic_write_target reads) whose target `ours` accepts, and returns their paths. Only for a
// folder where no write of the same naming can be under way.
std::vector<std::filesystem::path> remove_atomic_leftovers(const std::filesystem::path& dir,
                                                           bool (*ours)(std::string_view target));

}  // namespace lorewell::files
