// The notification-area icon's menu and what each choice does, free of any toolkit: the item
// table, the icon handler (a left click shows or hides the main window), the menu handler and
// the listener of the page's always-on-top switch. The toolkit glue builds the real menu from
// `menu_items()` and forwards clicks here. Every handler runs on the main thread, one at a time.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app.hpp"
#include "tray/window.hpp"
#include "util/json.hpp"

namespace lorewell::tray {

inline constexpr std::string_view kLogTarget = "lorewell_lib::tray";
inline constexpr std::string_view kTooltip = "闻渊";

enum class ItemKind { Item, Check, Separator };

struct MenuEntry {
  std::string_view id;  // empty for a separator
  ItemKind kind;
  std::string_view label;
  std::string_view accelerator;  // the shown accelerator text, empty for none
};

// The menu, top to bottom.
std::span<const MenuEntry> menu_items();

// The check marks of the menu as the toolkit holds them. A click on a check item has already
// toggled its mark when the menu event arrives.
class CheckMarks {
 public:
  virtual ~CheckMarks() = default;
  virtual WindowResult<bool> checked(std::string_view item_id) = 0;
  virtual WindowResult<> set_checked(std::string_view item_id, bool on) = 0;
};

// Launch at login.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual WindowResult<bool> is_enabled() = 0;
  virtual WindowResult<> enable() = 0;
  virtual WindowResult<> disable() = 0;
};

// The push that the sync-now item starts; runs on a worker thread and reports its outcome to
// the page itself.
class SyncPush {
 public:
  virtual ~SyncPush() = default;
  virtual void run_scheduled_push(const AppHandle& app, std::string_view trigger) = 0;
};

// The automatic push run of the sync scheduler, with the trigger given.
std::shared_ptr<SyncPush> scheduled_sync();

// What the tray reaches of the application besides the handle.
struct TrayContext {
  AppHandle app;
  std::function<MainWindow*()> main_window;  // the window "main", or null
  CheckMarks* marks = nullptr;
  Autostart* autostart = nullptr;
  std::shared_ptr<SyncPush> sync;
  std::function<void(int)> exit;  // ends the application with the code
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct IconEvent {
  IconEventKind kind = IconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

class Tray {
 public:
  explicit Tray(TrayContext context);

  // The check mark an item starts with: autostart asks the service (a failure is unchecked);
  // every other item starts unchecked.
  bool initially_checked(std::string_view item_id);

  void on_icon_event(const IconEvent& event);
  void on_menu_event(std::string_view item_id);
  // The page's "ui:always-on-top-changed": a JSON boolean moves the mark, anything else is
  // ignored. The window is not touched: the page has changed it already.
  void on_always_on_top_changed(const Json& payload);

 private:
  void toggle_always_on_top();
  void toggle_autostart();
  void show_and_emit(std::string_view event);
  bool mark(std::string_view item_id);
  MainWindow* window() const;

  TrayContext ctx_;
};

}  // namespace lorewell::tray
