// The native host's notification-area icon: wires the tray logic to the indicator, the main
// window, the page's always-on-top event and the end of the process. Main thread only.
#pragma once

#include <memory>

#include "shell/core/shell.hpp"
#include "shell/core/tray_hook.hpp"
#include "shell/native/native_window.hpp"
#include "shell/native/tray_indicator.hpp"
#include "tray/tray.hpp"

namespace lorewell::shell::native {

class NativeTray : public TrayHook, private tray::CheckMarks {
 public:
  // `autostart` (may be null) answers and switches launch at login; it outlives the tray.
  NativeTray(NativeWindow& window, tray::Autostart* autostart = nullptr)
      : window_(window), tray_window_(window), autostart_(autostart) {}
  ~NativeTray() override;

  Result<void> create(const TrayContext& context) override;
  void set_autostart(tray::Autostart* autostart) { autostart_ = autostart; }
  bool shown() const override { return indicator_ && indicator_->shown(); }
  // Removes the icon and stops listening; the logic is gone afterwards.
  void destroy();

  TrayIndicator* indicator() const { return indicator_.get(); }

 private:
  tray::WindowResult<bool> checked(std::string_view id) override;
  tray::WindowResult<> set_checked(std::string_view id, bool on) override;

  NativeWindow& window_;
  TrayWindow tray_window_;
  tray::Autostart* autostart_;
  Shell* shell_ = nullptr;
  Shell::ListenerId listener_ = 0;
  std::unique_ptr<tray::Tray> logic_;
  std::unique_ptr<TrayIndicator> indicator_;
};

}  // namespace lorewell::shell::native
