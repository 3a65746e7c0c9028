// The page's window as the window plugin, the setup routine and the tray drive it. The native host
// implements it over its GTK window; serve mode uses RecordingWindow, which has no window and only
// keeps the state the page set. Every method is called on the main loop thread. A failure's text is
// what the page receives as the rejection of its call.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "error.hpp"

namespace lorewell::shell {

class WindowController {
 public:
  using Status = Result<void>;
  virtual ~WindowController() = default;

  // The window's label; the permission check matches it against the grants' window patterns.
  virtual std::string label() const { return "main"; }

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status toggle_maximize() = 0;
  // A close request, as the window's own close button makes it: the host's close handling decides
  // what happens (the main window hides to the notification area).
  virtual Status close() = 0;
  // Starts moving the window with the pointer (the page's drag strip).
  virtual Status start_dragging() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_always_on_top() const = 0;
};

// A window that is not there (serve mode, tests): each call succeeds, is recorded by name and
// changes the kept state the way the real window would. Thread-safe.
class RecordingWindow : public WindowController {
 public:
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status toggle_maximize() override;
  Status close() override;
  Status start_dragging() override;
  Status set_always_on_top(bool on_top) override;

  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  bool is_always_on_top() const override;

  // The calls so far, by name ("hide", "set_always_on_top(true)" ...).
  std::vector<std::string> calls() const;

 private:
  Status record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool visible_ = true;
  bool focused_ = true;
  bool minimized_ = false;
  bool maximized_ = false;
  bool on_top_ = false;
};

}  // namespace lorewell::shell
