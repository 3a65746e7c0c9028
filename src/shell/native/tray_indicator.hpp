// The notification-area icon over libayatana-appindicator: builds the GTK menu from the tray's
// item table, holds the check marks, and forwards every choice to the tray logic. AppIndicator
// hosts open the menu on a click and deliver no plain left click; the middle click (the
// indicator's secondary activation) shows the window, as "显示窗口" does. Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "error.hpp"
#include "tray/tray.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _AppIndicator AppIndicator;

namespace lorewell::shell::native {

class TrayIndicator : public tray::CheckMarks {
 public:
  // Builds the menu and shows `icon`. `icon_dir` receives the image file that the indicator
  // service reads. The tray logic must outlive the indicator.
  static Result<std::unique_ptr<TrayIndicator>> create(tray::Tray& logic, const config::Icon& icon,
                                                       const std::filesystem::path& icon_dir);
  ~TrayIndicator() override;

  tray::WindowResult<bool> checked(std::string_view item_id) override;
  tray::WindowResult<> set_checked(std::string_view item_id, bool on) override;

  // Whether a notification-area host shows the icon: a StatusNotifier watcher owned its name on
  // the session bus when the icon was made, and the indicator has not lost it since.
  bool shown() const { return shown_; }

  // The menu and the item of an id (null when there is none).
  GtkWidget* menu() const { return menu_; }
  GtkWidget* item(std::string_view id) const;

 private:
  TrayIndicator() = default;
  static void on_activate(GtkWidget* item, TrayIndicator* self);
  static void on_connection_changed(AppIndicator*, int connected, TrayIndicator* self);

  tray::Tray* logic_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items_;
  bool setting_ = false;  // a mark set by the program, not by a click
  bool shown_ = false;
};

// Whether the session bus has a StatusNotifier watcher, the service through which desktops show
// indicator icons. False without a session bus.
bool status_notifier_watcher_present();

// Parses an accelerator text of the menu table ("Ctrl+N") into GTK's key and modifiers; false
// when the text is not one.
bool parse_accelerator(std::string_view text, unsigned* key, unsigned* modifiers);

}  // namespace lorewell::shell::native
