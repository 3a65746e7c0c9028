// Desktop notifications through the session's notification service (libnotify). Where no
// service answers, a notification becomes one log line, so a reminder is never lost silently.
// Thread-safe: calls are serialised, and they may come from any thread (the task reminder).
#pragma once

#include <mutex>
#include <string>

#include "app.hpp"

namespace lorewell::shell::native {

class DesktopNotifier : public Notifier {
 public:
  explicit DesktopNotifier(std::string app_name = "Lorewell");
  ~DesktopNotifier() override;

  void notify(std::string_view title, std::string_view body) override;

 private:
  std::mutex mutex_;
  std::string app_name_;
};

}  // namespace lorewell::shell::native
