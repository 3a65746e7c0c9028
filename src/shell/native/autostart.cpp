/*
 * Serves the tray's launch-at-login switch by passing its calls to one login entry; the
 * constructor settles which executable enable() names, so later calls carry no path.
 */
#include "shell/native/autostart.hpp"

namespace lorewell::shell::native {

namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(fs::path dir, fs::path exe)
    : entry_(std::move(dir)), exe_(exe.empty() ? running_executable() : std::move(exe)) {}

tray::WindowResult<bool> XdgAutostart::is_enabled() { return entry_.is_enabled(); }

tray::WindowResult<> XdgAutostart::enable() { return entry_.enable(exe_); }

tray::WindowResult<> XdgAutostart::disable() { return entry_.disable(); }

}  // namespace lorewell::shell::native
