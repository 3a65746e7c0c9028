// Desktop notifications through the session's notification service (libnotify). Where no
// service answers, a notification becomes one log line, so a reminder is never lost silently.
// Thread-safe: calls are serialised, and they may come from any thread (the task reminder).
#pragma once

#include <mutex>
#include <string>

#include "app.hpp"
#include "config/app_config.hpp"

namespace lorewell::shell::native {

class DesktopNotifier : public Notifier {
 public:
  explicit DesktopNotifier(std::string app_name = "Lorewell");
  ~DesktopNotifier() override;

  // Fails with the service's reason when the notification could only be logged.
  Delivery notify(std::string_view title, std::string_view body) override;
  // The image shown with each notification; none until set.
  void set_icon(const config::Icon& icon);

 private:
  std::mutex mutex_;
  std::string app_name_;
  std::vector<std::uint8_t> icon_;  // 32 x 32 RGBA, or empty
};

}  // namespace lorewell::shell::native
