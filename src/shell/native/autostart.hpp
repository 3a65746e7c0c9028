// Launch at login for the tray's check item: the same XDG autostart entry that the page's
// launch-at-login service writes ("lorewell.desktop", started with "--start-minimized").
#pragma once

#include <filesystem>

#include "tray/tray.hpp"

namespace lorewell::shell::native {

class XdgAutostart : public tray::Autostart {
 public:
  // `dir` empty: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
  explicit XdgAutostart(std::filesystem::path dir = {});

  tray::WindowResult<bool> is_enabled() override;
  tray::WindowResult<> enable() override;
  tray::WindowResult<> disable() override;

  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
};

}  // namespace lorewell::shell::native
