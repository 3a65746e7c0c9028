#include "shell/native/autostart.hpp"

#include <cstdlib>

#include "error.hpp"
#include "util/files.hpp"

namespace lorewell::shell {
// The entry's text, shared with the launch-at-login service.
std::string autostart_entry(const std::filesystem::path& exe);
}  // namespace lorewell::shell

namespace lorewell::shell::native {

namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(fs::path dir) {
  if (dir.empty()) {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
      dir = fs::path(xdg) / "autostart";
    } else {
      const char* home = std::getenv("HOME");
      dir = fs::path(home && *home ? home : "/tmp") / ".config" / "autostart";
    }
  }
  entry_ = dir / "lorewell.desktop";
}

tray::WindowResult<bool> XdgAutostart::is_enabled() {
  std::error_code ec;
  bool present = fs::is_regular_file(entry_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(AppError::io(ec).text());
  return present;
}

tray::WindowResult<> XdgAutostart::enable() {
  std::error_code ec;
  fs::create_directories(entry_.parent_path(), ec);
  if (ec) return std::unexpected(AppError::io(ec).text());
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = "lorewell";
  auto written = files::write_file_atomic(entry_, autostart_entry(exe));
  if (!written) return std::unexpected(written.error().text());
  return {};
}

tray::WindowResult<> XdgAutostart::disable() {
  std::error_code ec;
  fs::remove(entry_, ec);
  if (ec) return std::unexpected(AppError::io(ec).text());
  return {};
}

}  // namespace lorewell::shell::native
