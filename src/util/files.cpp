/*
 * Reads whole regular files within a size limit and replaces files through a temporary file in the
 * same folder. StagedFile::write creates, fills and flushes the temporary file, and place_as
 * renames it; write_file_atomic joins the two steps. StagedFile::write and atomic_write_target
 * must agree on the form of the temporary name, or leftovers would not be recognised.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

namespace lorewell::files {

namespace fs = std::filesystem;

namespace {
std::error_code last_error() { return last_os_error(); }
using Fd = UniqueFd;
}  // namespace

std::error_code last_os_error() { return {errno, std::system_category()}; }

UniqueFd::~UniqueFd() {
  if (fd >= 0) ::close(fd);
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(AppError::io(last_os_error()));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> read_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  // O_NONBLOCK keeps a FIFO from blocking the open; the type check then refuses it.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return std::unexpected(AppError::io(last_error()));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(AppError::io(last_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(AppError::io(fmt::format("不是普通文件: {}", path.string())));
  auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > max_bytes)
    return std::unexpected(
        AppError::io(fmt::format("文件过大: {} ({} 字节，上限 {} 字节)", path.string(), size, max_bytes)));
  // The flag was needed for the open alone; reads go back to blocking mode.
  int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string data;
  data.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  // A 10-byte file fills the buffer at once, the buffer grows to 65546 bytes, and the next read
  // returns 0 and ends the loop. A file that reports size 0 but has content is read in the same
  // way.
  for (;;) {
    if (got == data.size()) {
      // The file may have grown since fstat; read on up to the limit.
      if (data.size() >= max_bytes) break;
      data.resize(std::min<std::uintmax_t>(max_bytes, data.size() + 65536));
    }
    ssize_t n = ::read(f.fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AppError::io(last_error()));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the unused growth, and the tail of a file that shrank after fstat.
  data.resize(got);
  return data;
}

namespace {
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempHexDigits = 8;
}  // namespace

std::optional<std::string_view> atomic_write_target(std::string_view name) {
  // "." + target + "." + 8 hex digits + ".tmp", the target not empty.
  constexpr std::size_t kTail = 1 + kTempHexDigits + kTempSuffix.size();
  // kTail is 13, so the shortest name accepted has 15 characters, such as ".a.0123abcd.tmp".
  if (name.size() < 2 + kTail || name.front() != '.' || !name.ends_with(kTempSuffix)) return std::nullopt;
  std::string_view tail = name.substr(name.size() - kTail, 1 + kTempHexDigits);
  if (tail.front() != '.') return std::nullopt;
  for (char c : tail.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  // The result is a view into name, so it is valid only as long as the caller's characters are.
  return name.substr(1, name.size() - 1 - kTail);
}

std::vector<fs::path> remove_atomic_leftovers(const fs::path& dir, bool (*ours)(std::string_view target)) {
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    auto target = atomic_write_target(name.native());
    if (!target || !ours(*target)) continue;
    std::error_code entry_ec;
    // symlink_status does not follow links, so a link with a matching name is left alone.
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    if (fs::remove(it->path(), entry_ec)) removed.push_back(it->path());
  }
  return removed;
}

Result<StagedFile> StagedFile::write(const fs::path& dir, std::string_view target_name, std::string_view data,
                                     unsigned mode) {
  std::random_device rd;
  // The width pads with zeros, 255 giving "000000ff", because atomic_write_target expects exactly
  // eight digits.
  fs::path tmp = dir / fmt::format(".{}.{:0{}x}{}", target_name, rd(), kTempHexDigits, kTempSuffix);
  // O_EXCL turns a name already in use into an error instead of overwriting that file.
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode))};
  if (f.fd < 0) return std::unexpected(AppError::io(last_error()));
  StagedFile staged(tmp);  // from here on the destructor removes it on failure
  if (auto written = write_all(f.fd, data.data(), data.size()); !written) return std::unexpected(written.error());
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(f.fd) != 0) return std::unexpected(AppError::io(last_error()));
  // Ownership is given up before the close, so the destructor of f cannot close the same number
  // again.
  int fd = std::exchange(f.fd, -1);
  if (::close(fd) != 0) return std::unexpected(AppError::io(last_error()));
  return staged;
}

StagedFile::~StagedFile() {
  if (temp_.empty()) return;
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

Result<void> StagedFile::place_as(const fs::path& path) {
  if (::rename(temp_.c_str(), path.c_str()) != 0) return std::unexpected(AppError::io(last_error()));
  // The empty path tells the destructor that there is nothing to remove.
  temp_.clear();
  return {};
}

Result<void> write_export_file(const fs::path& path, std::string_view data, unsigned mode) {
  struct stat st {};
  // lstat examines a link itself, not what it points to; a path that does not exist passes.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(AppError::io(fmt::format("导出目标不是普通文件: {}", path.string())));
  return write_file_atomic(path, data, mode);
}

Result<void> write_file_atomic(const fs::path& path, std::string_view data, unsigned mode) {
  // A bare file name has no parent path; "." keeps the temporary file in the same folder, as the
  // rename needs one file system.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  auto staged = StagedFile::write(dir, path.filename().native(), data, mode);
  if (!staged) return std::unexpected(staged.error());
  return staged->place_as(path);
}

}  // namespace lorewell::files
