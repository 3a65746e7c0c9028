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
std::error_code last_error() { return {errno, std::system_category()}; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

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
  int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string data;
  data.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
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
  data.resize(got);
  return data;
}

Result<void> write_file_atomic(const fs::path& path, std::string_view data, unsigned mode) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::random_device rd;
  fs::path tmp = dir / fmt::format(".{}.{:08x}.tmp", path.filename().string(), rd());
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode))};
  if (f.fd < 0) return std::unexpected(AppError::io(last_error()));
  auto fail = [&](std::error_code ec) -> Result<void> {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(AppError::io(ec));
  };
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return fail(last_error());
  ::close(f.fd);
  f.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());
  return {};
}

}  // namespace lorewell::files
