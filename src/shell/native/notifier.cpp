/*
 * Shows a title and body through libnotify, and falls back to a log warning and an error result
 * when the library cannot start or the notification cannot be shown. The first notify()
 * initialises libnotify and the destructor shuts it down. One mutex guards both the icon bytes and
 * the library calls.
 */
#include "shell/native/notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libnotify/notify.h>

#include "util/log.hpp"

namespace lorewell::shell::native {

namespace {

constexpr std::string_view kTarget = "lorewell_lib";

constexpr int kIconSize = config::Icon::kSize;

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

void DesktopNotifier::set_icon(const config::Icon& icon) {
  std::lock_guard lock(mutex_);
  // An image of another size is ignored and the earlier one stays, because notify() reads a fixed
  // 32 x 32 x 4 = 4096 bytes.
  if (icon.width == kIconSize && icon.height == kIconSize && icon.rgba.size() == kIconSize * kIconSize * 4)
    icon_.assign(icon.rgba.begin(), icon.rgba.end());
}

DesktopNotifier::~DesktopNotifier() {
  std::lock_guard lock(mutex_);
  if (notify_is_initted()) notify_uninit();
}

Delivery DesktopNotifier::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  std::string summary(title), text(body);
  GError* error = nullptr;
  if (notify_is_initted() || notify_init(app_name_.c_str())) {
    // The desktop entry's icon and name, as the window has them.
    const std::string id(config::kIdentifier);
    NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), id.c_str());
    notify_notification_set_hint_string(n, "desktop-entry", id.c_str());
    if (!icon_.empty()) {
      // The pixbuf borrows the bytes of icon_ without copying, so they must not change until the
      // notification is released; the lock held here ensures that.
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(icon_.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                                 kIconSize * 4, nullptr, nullptr);
      notify_notification_set_image_from_pixbuf(n, icon);
      g_object_unref(icon);
    }
    if (notify_notification_show(n, &error)) {
      g_object_unref(n);
      return {};
    }
    g_object_unref(n);
  }
  // notify_init() reports no GError, hence the fixed text. The message is copied before its error
  // is freed.
  std::string reason = error ? error->message : "notify_init failed";
  if (error) g_error_free(error);
  log::warn(kTarget, "[notification] 桌面通知不可用 ({}): {} {}", reason, summary, text);
  return std::unexpected(AppError::custom(std::move(reason)));
}

}  // namespace lorewell::shell::native
