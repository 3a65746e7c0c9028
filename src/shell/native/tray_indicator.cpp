/*
 * Puts an icon with a menu in the system tray through the Ayatana indicator library. create()
 * writes the icon to a PNG, builds the GTK menu from tray::menu_items() and hands both to the
 * indicator. A click travels from an item's "activate" signal through on_activate() to the tray
 * logic, while checked() and set_checked() read and change the marks by item id. The logic is held
 * by plain pointer, so it must outlive the indicator.
 */
#include "shell/native/tray_indicator.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::shell::native {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIconName = "lorewell-tray";

// Writes the icon where the indicator service can read it; returns the file.
Result<fs::path> write_icon(const config::Icon& icon, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  // Wraps the caller's pixels without copying them; the cast only satisfies the signature, as
  // saving just reads. The pixel buffer must hold width * height * 4 bytes, which create() checks
  // beforehand.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guint8*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                               icon.width, icon.height, icon.width * 4, nullptr, nullptr);
  fs::path file = dir / (std::string(kIconName) + ".png");
  // Saved under a temporary name in the same directory and then renamed, so a reader finds the old
  // icon or the complete new one, not a half-written PNG.
  fs::path tmp = file;
  tmp += ".tmp";
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, tmp.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string msg = error ? error->message : "png";
    g_clear_error(&error);
    return std::unexpected(AppError::io(msg));
  }
  fs::rename(tmp, file, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return file;
}

}  // namespace

// Strips known modifiers from the front and looks up what remains as the key: "Ctrl+Shift+Q" gives
// the control and shift masks and the key "q". The outputs are written only on success.
bool parse_accelerator(std::string_view text, unsigned* key, unsigned* modifiers) {
  struct Mod {
    std::string_view name;
    GdkModifierType mask;
  };
  static constexpr Mod kMods[] = {{"ctrl", GDK_CONTROL_MASK}, {"shift", GDK_SHIFT_MASK}, {"alt", GDK_MOD1_MASK}};
  unsigned mods = 0;
  while (true) {
    auto plus = text.find('+');
    // A plus at the very end does not separate anything: "Ctrl+" leaves the loop whole and then
    // fails the key lookup.
    if (plus == std::string_view::npos || plus + 1 == text.size()) break;
    std::string name = unicode::to_lower(text.substr(0, plus));
    bool known = false;
    for (const auto& m : kMods)
      if (m.name == name) mods |= m.mask, known = true;
    if (!known) return false;
    text.remove_prefix(plus + 1);
  }
  if (text.empty()) return false;
  std::string name(text);
  // GDK key names are case-sensitive. A single letter is lowered, since Shift is carried in the
  // mask, while a longer name such as "F5" must keep its case.
  guint keyval = gdk_keyval_from_name(name.size() == 1 ? unicode::to_lower(name).c_str() : name.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return false;
  *key = keyval;
  *modifiers = mods;
  return true;
}

Result<std::unique_ptr<TrayIndicator>> TrayIndicator::create(tray::Tray& logic, const config::Icon& icon,
                                                             const fs::path& icon_dir) {
  // write_icon() trusts these dimensions when it reads the pixels, so a mismatch would read out of
  // bounds. The empty test also rejects a 0 x 0 icon, whose sizes would agree.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.rgba.empty())
    return std::unexpected(AppError::custom("应用图标未配置"));
  auto icon_file = write_icon(icon, icon_dir);
  if (!icon_file) return std::unexpected(icon_file.error());
  // Owned from here on, so an early return runs the destructor, which releases the menu and
  // indicator if set. The signals below keep the raw address, which stays the same when the
  // unique_ptr is moved.
  std::unique_ptr<TrayIndicator> self(new TrayIndicator());
  self->logic_ = &logic;
  self->menu_ = gtk_menu_new();
  // Turns the floating reference into one this object owns; the destructor gives it back.
  g_object_ref_sink(self->menu_);
  for (const auto& entry : tray::menu_items()) {
    GtkWidget* item = nullptr;
    std::string label(entry.label);
    switch (entry.kind) {
      case tray::ItemKind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case tray::ItemKind::Check:
        item = gtk_check_menu_item_new_with_label(label.c_str());
        // Set before "activate" is connected, so the starting mark does not reach the logic as a
        // click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), logic.initially_checked(entry.id));
        break;
      case tray::ItemKind::Item:
        item = gtk_menu_item_new_with_label(label.c_str());
        break;
    }
    if (!item) return std::unexpected(AppError::custom("无法创建托盘菜单项: " + label));
    unsigned key = 0, mods = 0;
    // An accelerator that does not parse only leaves the item without its hint. The label merely
    // displays the keys; no shortcut is installed here.
    if (!entry.accelerator.empty() && parse_accelerator(entry.accelerator, &key, &mods)) {
      if (auto* accel = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))))
        gtk_accel_label_set_accel(accel, key, static_cast<GdkModifierType>(mods));
    }
    if (entry.kind != tray::ItemKind::Separator) {
      // The item owns this copy of its id and frees it when it is finalised; on_activate() reads
      // it back.
      g_object_set_data_full(G_OBJECT(item), "lw-item-id", g_strdup(std::string(entry.id).c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_activate), self.get());
      self->items_.emplace(std::string(entry.id), item);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(self->menu_), item);
  }
  gtk_widget_show_all(self->menu_);

  // The icon by its full path: with an icon theme path instead, the library's fallback icon (where
  // no indicator host runs) reads past the theme's search path and crashes.
  self->indicator_ = app_indicator_new("lorewell", icon_file->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!self->indicator_) return std::unexpected(AppError::custom("无法创建托盘图标"));
  app_indicator_set_title(self->indicator_, std::string(tray::kTooltip).c_str());
  app_indicator_set_icon_full(self->indicator_, icon_file->c_str(), std::string(tray::kTooltip).c_str());
  app_indicator_set_menu(self->indicator_, GTK_MENU(self->menu_));
  // A middle click on the icon activates this item, as if chosen from the menu.
  app_indicator_set_secondary_activate_target(self->indicator_, self->item("show"));
  app_indicator_set_status(self->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  // The signal connected next reports only later changes, so the starting state is asked from the
  // bus.
  self->shown_ = status_notifier_watcher_present();
  g_signal_connect(self->indicator_, "connection-changed", G_CALLBACK(on_connection_changed), self.get());
  return self;
}

void TrayIndicator::on_connection_changed(AppIndicator*, int connected, TrayIndicator* self) {
  // A repeated report of the same state is dropped, so only real changes are logged.
  if (self->shown_ == static_cast<bool>(connected)) return;
  self->shown_ = connected;
  if (connected) log::info("lorewell_lib::tray", "[tray] 系统托盘已连接，关闭窗口将隐藏到托盘");
  else log::warn("lorewell_lib::tray", "[tray] 系统托盘已断开，关闭窗口将退出程序");
}

// Asks the session bus whether anyone owns the tray watcher's name. This blocks the caller, with a
// 2000 ms limit on the query, and every failure counts as no tray.
bool status_notifier_watcher_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Handlers are disconnected first, so nothing emitted during teardown calls into this object. The
// indicator goes before the menu it shows.
TrayIndicator::~TrayIndicator() {
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
    // Destroying the menu also destroys its items, so the pointers in items_ must not be used
    // after this.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

// Gives null for an unknown id and for separators, which create() does not record.
GtkWidget* TrayIndicator::item(std::string_view id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

tray::WindowResult<bool> TrayIndicator::checked(std::string_view id) {
  GtkWidget* w = item(id);
  if (!w || !GTK_IS_CHECK_MENU_ITEM(w)) return std::unexpected(AppError::custom("不是勾选菜单项: " + std::string(id)));
  return static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)));
}

tray::WindowResult<> TrayIndicator::set_checked(std::string_view id, bool on) {
  GtkWidget* w = item(id);
  if (!w || !GTK_IS_CHECK_MENU_ITEM(w)) return std::unexpected(AppError::custom("不是勾选菜单项: " + std::string(id)));
  // Setting the mark emits "activate" as a click does; that one is ours, not the user's.
  setting_ = true;
  // GTK emits the signal inside this call, so the flag need only cover this line. A mark already
  // in the wanted state emits nothing.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), on);
  setting_ = false;
  return {};
}

// GTK flips a check item before this handler runs, so checked() already gives the new state to the
// logic.
void TrayIndicator::on_activate(GtkWidget* item, TrayIndicator* self) {
  if (self->setting_) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lw-item-id"));
  if (id) self->logic_->on_menu_event(id);
}

}  // namespace lorewell::shell::native
