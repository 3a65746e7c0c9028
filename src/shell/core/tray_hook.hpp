// The seam for the notification-area icon and its menu: the native host gives the setup routine a
// TrayHook; serve mode has none and the setup routine skips the step. create() is called once, on
// the main loop thread, after the state is managed; an error ends start-up.
#pragma once

#include <expected>
#include <string>

#include "app.hpp"
#include "config/app_config.hpp"

namespace lorewell::shell {

class Shell;
class WindowController;

struct TrayContext {
  AppHandle app;             // events to the page, notifications, the runtime, the state
  Shell& shell;              // back-end event listeners ("ui:always-on-top-changed"), exit
  WindowController& window;  // the main window, to show, focus and pin
  const config::Icon& icon;  // the default window icon, 32 x 32 RGBA
};

class TrayHook {
 public:
  virtual ~TrayHook() = default;
  virtual Result<void> create(const TrayContext& context) = 0;
  // Whether a notification-area host shows the icon now. Without one a hidden window could not
  // be brought back, so closing it quits.
  virtual bool shown() const { return true; }
};

}  // namespace lorewell::shell
