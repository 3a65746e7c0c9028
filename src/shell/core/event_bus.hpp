// The event bus: page listeners (per session, by event name, with the page's handler number) and
// back-end listeners. It is the EventSink behind the application handle, so an event that a
// command emits is queued on each listening session's stream at the moment it is emitted, before
// the command's reply. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"
#include "shell/core/session.hpp"

namespace lorewell::shell {

class MainLoop;

class EventBus : public EventSink {
 public:
  explicit EventBus(MainLoop& loop) : loop_(loop) {}

  // Registers a page listener; returns its event id.
  std::uint64_t listen_page(const std::shared_ptr<Session>& session, std::string event, std::int64_t handler);
  // Removes the page listener; false when the session had no such listener.
  bool unlisten_page(const Session& session, std::string_view event, std::uint64_t event_id);
  // Removes every listener of the session.
  void drop_session(const Session& session);

  // Back-end listeners run on the main loop thread.
  std::uint64_t listen_backend(std::string event, std::function<void(const Json&)> handler);
  void unlisten_backend(std::uint64_t id);

  Delivery emit(std::string_view event, const Json& payload) override;
  // Whether a live page session listens to `event`.
  bool has_page_listener(std::string_view event);

 private:
  struct PageListener {
    std::uint64_t id;
    std::string event;
    std::weak_ptr<Session> session;
    std::uint64_t session_id;
    std::int64_t handler;
  };
  struct BackendListener {
    std::uint64_t id;
    std::string event;
    std::shared_ptr<std::function<void(const Json&)>> handler;
  };

  MainLoop& loop_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<PageListener> page_;
  std::vector<BackendListener> backend_;
};

// Event names hold only letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

}  // namespace lorewell::shell
