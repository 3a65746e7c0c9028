// The main window as the notification-area menu and the second-launch handler see it: the few
// operations they need, each of which may fail with a reason. The native host implements it over
// its GTK window; tests use a recording fake. Called on the main thread only.
#pragma once

#include <expected>
#include <string>

#include "error.hpp"

namespace lorewell::tray {

template <class T = void>
using WindowResult = Result<T>;

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual WindowResult<bool> is_visible() = 0;
  virtual WindowResult<bool> is_minimized() = 0;
  virtual WindowResult<bool> is_focused() = 0;
  virtual WindowResult<> hide() = 0;
  virtual WindowResult<> unminimize() = 0;
  virtual WindowResult<> show() = 0;
  virtual WindowResult<> set_focus() = 0;
  virtual WindowResult<> set_always_on_top(bool on) = 0;
};

// Brings the window back: unminimise, show and focus, in this order, each failure ignored.
// Does nothing without a window.
void show_main_window(MainWindow* window);

}  // namespace lorewell::tray
