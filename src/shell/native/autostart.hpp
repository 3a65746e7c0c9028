// Launch at login for the tray's check item: the same XDG autostart entry that the page's
// launch-at-login service writes ("lorewell.desktop", started with "--start-minimized").
#pragma once

#include <filesystem>

#include "shell/core/launcher.hpp"
#include "tray/tray.hpp"

namespace lorewell::shell::native {

class XdgAutostart : public tray::Autostart {
 public:
  // `dir` empty: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart. `exe` empty: the running
  // executable.
  explicit XdgAutostart(std::filesystem::path dir = {}, std::filesystem::path exe = {});

  tray::WindowResult<bool> is_enabled() override;
  tray::WindowResult<> enable() override;
  tray::WindowResult<> disable() override;
  // Points an entry left by another copy of the program at this one.
  bool refresh() { return entry_.refresh(exe_); }

  const std::filesystem::path& entry() const { return entry_.path(); }

 private:
  LoginEntry entry_;
  std::filesystem::path exe_;
};

}  // namespace lorewell::shell::native
