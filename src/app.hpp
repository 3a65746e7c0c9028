// The application handle: what command bodies and background tasks reach besides the state —
// events to the page, desktop notifications, the asynchronous runtime, the data directory and the
// package version. The shell provides the real services; tests provide recording fakes. The
// handle is a cheap value: copies share the same services. Services must be thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"
#include "util/json.hpp"

namespace lorewell {

struct AppState;
class NetworkRunner;

// What a delivery reports: success, or the failure (Custom, its text for the caller's log).
using Delivery = Result<void>;

// Delivers an event to every listener of the page. A failure loses that one event only.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Delivery emit(std::string_view event, const Json& payload) = 0;
};

// Shows a desktop notification; log-only where no notification service answers, which it
// reports as a failure.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Delivery notify(std::string_view title, std::string_view body) = 0;
};

// Runs detached tasks on worker threads.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

class AppHandle {
 public:
  struct Services {
    std::shared_ptr<EventSink> events;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<TaskRunner> runtime;
    // The network commands' own workers; null: they run on the runtime.
    std::shared_ptr<NetworkRunner> network;
    std::filesystem::path data_dir;
    std::string version = "1.0.0";
    // The managed state; null until the setup routine has made it.
    std::shared_ptr<AppState> state;
    // Told when the back end has replaced a file of the data directory behind the shell's back
    // (settings.json after a snapshot import), so that cached copies are read again.
    std::function<void(const std::filesystem::path&)> file_replaced;
  };

  AppHandle() : services_(std::make_shared<Services>()) {}
  explicit AppHandle(Services services) : services_(std::make_shared<Services>(std::move(services))) {}

  // Without a sink there is nobody to deliver to, which is no failure.
  Delivery emit(std::string_view event, const Json& payload) const {
    return services_->events ? services_->events->emit(event, payload) : Delivery{};
  }
  Delivery notify(std::string_view title, std::string_view body) const {
    return services_->notifier ? services_->notifier->notify(title, body) : Delivery{};
  }
  // Runs the task on the runtime, or on the calling thread when there is none.
  void spawn(std::function<void()> task) const {
    if (services_->runtime) services_->runtime->spawn(std::move(task));
    else task();
  }
  // Runs a network command's task (`command` names it) on the network workers, where no
  // command or service can take them all; on the runtime when there are none.
  void spawn_network(std::string_view command, std::function<void()> task) const;
  void file_replaced(const std::filesystem::path& file) const {
    if (services_->file_replaced) services_->file_replaced(file);
  }
  const std::filesystem::path& data_dir() const { return services_->data_dir; }
  const std::string& version() const { return services_->version; }
  const std::shared_ptr<AppState>& state() const { return services_->state; }
  Services& services() const { return *services_; }

 private:
  std::shared_ptr<Services> services_;
};

}  // namespace lorewell
