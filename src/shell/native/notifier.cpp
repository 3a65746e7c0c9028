#include "shell/native/notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libnotify/notify.h>

#include "tray/icon.hpp"
#include "util/log.hpp"

namespace lorewell::shell::native {

namespace {

constexpr std::string_view kTarget = "lorewell_lib";

GdkPixbuf* icon_pixbuf() {
  const auto& px = tray::app_icon();
  return gdk_pixbuf_new_from_data(const_cast<guint8*>(px.data()), GDK_COLORSPACE_RGB, TRUE, 8, tray::kIconSize, tray::kIconSize,
                                  tray::kIconSize * 4, nullptr, nullptr);
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

DesktopNotifier::~DesktopNotifier() {
  std::lock_guard lock(mutex_);
  if (notify_is_initted()) notify_uninit();
}

void DesktopNotifier::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  std::string summary(title), text(body);
  GError* error = nullptr;
  if (notify_is_initted() || notify_init(app_name_.c_str())) {
    NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GdkPixbuf* icon = icon_pixbuf();
    notify_notification_set_image_from_pixbuf(n, icon);
    g_object_unref(icon);
    if (notify_notification_show(n, &error)) {
      g_object_unref(n);
      return;
    }
    g_object_unref(n);
  }
  std::string reason = error ? error->message : "notify_init failed";
  if (error) g_error_free(error);
  log::warn(kTarget, "[notification] 桌面通知不可用 ({}): {} {}", reason, summary, text);
}

}  // namespace lorewell::shell::native
