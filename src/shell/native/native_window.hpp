// The main window of the native host: a GTK window holding the web view, built from the
// configuration's window settings. Without native decorations it gives the page what a frame
// would: resizing from the edges and moving by the page's drag strip. A close request only hides
// the window, so the process stays in the notification area. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "shell/core/window.hpp"
#include "tray/window.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef union _GdkEvent GdkEvent;

namespace lorewell::shell::native {

class NativeWindow : public WindowController {
 public:
  NativeWindow() = default;
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Creates the window around `view` (which it takes over) and shows it when the configuration
  // says so: at once, or with `after_reveal`, at reveal(). Once only.
  void create(const config::WindowConfig& settings, const config::Icon& icon, WebKitWebView* view,
              bool after_reveal = false);
  // Shows a window created to wait for it, unless it was shown or hidden since.
  void reveal();
  // Destroys the window; later calls fail with "窗口不存在".
  void destroy();
  bool exists() const { return window_ != nullptr; }
  GtkWidget* widget() const { return window_; }

  // Asked first when the desktop wants the window closed; true means the handler took the
  // request over (the page asks about unsaved text and then closes it itself).
  void on_close_request(std::function<bool()> handler) { close_request_ = std::move(handler); }
  // What a close request (the page's button, the desktop's close) does; hiding when none is set.
  void on_close(std::function<void()> handler) { close_ = std::move(handler); }

  // Called after the window's size changed, with the new size in physical pixels.
  void on_resized(std::function<void(int width, int height)> handler) { resized_ = std::move(handler); }

  std::string label() const override { return label_; }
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

 private:
  static int on_delete(GtkWidget*, GdkEvent*, NativeWindow* self);
  static int on_configure(GtkWidget*, GdkEvent* event, NativeWindow* self);
  static int on_state(GtkWidget*, GdkEvent* event, NativeWindow* self);
  static int on_press(GtkWidget*, GdkEvent* event, NativeWindow* self);
  static int on_release(GtkWidget*, GdkEvent* event, NativeWindow* self);
  static int on_motion(GtkWidget*, GdkEvent* event, NativeWindow* self);
  // The edge of the window under a point of the view, for resizing; -1 for none.
  int edge_at(double x, double y) const;
  void forget_press();

  std::string label_ = "main";
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  bool resizable_ = true;
  bool decorated_ = true;
  unsigned state_ = 0;  // GdkWindowState bits
  bool on_top_ = false;
  bool reveal_pending_ = false;
  bool focus_on_reveal_ = false;
  int last_width_ = 0, last_height_ = 0;
  std::optional<std::pair<int, int>> hidden_at_;  // where the window was when it was hidden
  GdkEvent* press_ = nullptr;                     // the button press still held, for dragging
  int cursor_edge_ = -1;
  std::function<void(int, int)> resized_;
  std::function<bool()> close_request_;
  std::function<void()> close_;
};

// The main window as the tray and the second-launch handler see it.
class TrayWindow : public tray::MainWindow {
 public:
  explicit TrayWindow(WindowController& window) : window_(window) {}
  tray::WindowResult<bool> is_visible() override { return window_.is_visible(); }
  tray::WindowResult<bool> is_minimized() override { return window_.is_minimized(); }
  tray::WindowResult<bool> is_focused() override { return window_.is_focused(); }
  tray::WindowResult<> hide() override { return window_.hide(); }
  tray::WindowResult<> unminimize() override { return window_.unminimize(); }
  tray::WindowResult<> show() override { return window_.show(); }
  tray::WindowResult<> set_focus() override { return window_.set_focus(); }
  tray::WindowResult<> set_always_on_top(bool on) override { return window_.set_always_on_top(on); }

 private:
  WindowController& window_;
};

}  // namespace lorewell::shell::native
