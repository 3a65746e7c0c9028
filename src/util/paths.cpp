#include "util/paths.hpp"

#include <cstdlib>

namespace lorewell::paths {

namespace fs = std::filesystem;

fs::path data_dir() {
  if (const char* dir = std::getenv("LOREWELL_DATA_DIR"); dir && *dir) return fs::absolute(dir);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / kBundleId;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "share" / kBundleId;
}

fs::path config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / kBundleId;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".config" / kBundleId;
}

namespace {
// The path with its longest existing prefix resolved through symlinks and the rest normalised.
fs::path resolve(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec).lexically_normal();
  if (ec) return p.lexically_normal();
  fs::path existing = abs;
  fs::path rest;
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
