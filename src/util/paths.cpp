/*
 * Finds the per-user directories from environment variables with fallbacks, creates or vets them,
 * and tests path containment. An empty variable counts as unset throughout. data_dir and
 * config_dir both fall back on home_dir, while is_within compares two paths only after resolve has
 * brought them to the same form.
 */
#include "util/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace lorewell::paths {

namespace fs = std::filesystem;

fs::path data_dir() {
  // Made absolute here, so a relative value is tied to the working directory at the time of the
  // call.
  if (const char* dir = std::getenv("LOREWELL_DATA_DIR"); dir && *dir) return fs::absolute(dir);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / kBundleId;
  return home_dir() / ".local" / "share" / kBundleId;
}

fs::path config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / kBundleId;
  return home_dir() / ".config" / kBundleId;
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 without finding an entry, so both are tested. pw_dir points into buf;
  // the returned path copies it before buf goes away.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/')
    return found->pw_dir;
  return fs::path("/run/user") / std::to_string(::getuid());
}

Result<void> check_owner(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};  // not there: it is made ours
  if (st.st_uid == ::geteuid()) return {};
  return std::unexpected(
      AppError::custom(fmt::format("数据目录 {} 属于另一个用户 (uid {})，已拒绝使用", dir.string(), st.st_uid)));
}

std::error_code create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  // The mode is set again after: the umask may take bits away, never add them.
  if (::mkdir(dir.c_str(), 0700) == 0) {
    if (::chmod(dir.c_str(), 0700) != 0) return {errno, std::system_category()};
    return {};
  }
  // Saved at once, since is_directory may overwrite errno. A regular file in the way leaves ec
  // clear, so EEXIST is returned.
  int err = errno;
  if (err == EEXIST && fs::is_directory(dir, ec)) return {};
  return ec ? ec : std::error_code(err, std::system_category());
}

namespace {
// The path with its longest existing prefix resolved through symlinks and the rest normalised.
fs::path resolve(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec).lexically_normal();
  if (ec) return p.lexically_normal();
  fs::path existing = abs;
  fs::path rest;
  // Walks up to something that exists: for /a/b/c with only /a there, existing ends as /a and rest
  // as b/c/. The root is its own parent, which ends the loop below.
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
    rest = existing.filename() / rest;
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  fs::path canon = fs::canonical(existing, ec);
  if (ec) canon = existing;
  return (canon / rest).lexically_normal();
}
}  // namespace

bool is_within(const fs::path& root, const fs::path& path) {
  // For an existing path resolve joins an empty rest, which adds a separator, so root /a iterates
  // as "/", "a" and "". Whole components are compared: /a/bc is not inside /a/b.
  fs::path r = resolve(root);
  fs::path p = resolve(path);
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *ri != *pi) return false;
  }
  return true;
}

}  // namespace lorewell::paths
