/*
 * Keeps two listener lists under one mutex and fans each emitted event out to the entries whose
 * name matches exactly. Page listeners get theirs as text posted to their session; back-end
 * listeners get a task on the main loop. Both kinds draw their ids from one counter, so an id is
 * never shared between them.
 */
#include "shell/core/event_bus.hpp"

#include <algorithm>

#include "shell/core/main_loop.hpp"

namespace lorewell::shell {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The unsigned char parameter matters: std::isalnum is undefined for negative values, which
  // bytes above 127 would be as plain char.
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; });
}

std::uint64_t EventBus::listen_page(const std::shared_ptr<Session>& session, std::string event, std::int64_t handler) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  page_.push_back({id, std::move(event), session, session->id(), handler});
  return id;
}

bool EventBus::unlisten_page(const Session& session, std::string_view event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(page_.begin(), page_.end(), [&](const PageListener& l) {
    // Id, session and name must all match, so a session cannot remove another's listener by
    // passing its id.
    return l.id == event_id && l.session_id == session.id() && l.event == event;
  });
  if (it == page_.end()) return false;
  page_.erase(it);
  return true;
}

void EventBus::drop_session(const Session& session) {
  std::lock_guard lock(mutex_);
  std::erase_if(page_, [&](const PageListener& l) { return l.session_id == session.id(); });
}

std::uint64_t EventBus::listen_backend(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  backend_.push_back({id, std::move(event), std::make_shared<std::function<void(const Json&)>>(std::move(handler))});
  return id;
}

void EventBus::unlisten_backend(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(backend_, [&](const BackendListener& l) { return l.id == id; });
}

bool EventBus::has_page_listener(std::string_view event) {
  std::lock_guard lock(mutex_);
  return std::any_of(page_.begin(), page_.end(),
                     [&](const PageListener& l) { return l.event == event && !l.session.expired(); });
}

Delivery EventBus::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  // Queued under the lock: once unlisten has returned, no later emit reaches that listener.
  try {
    for (const auto& l : page_) {
      if (l.event != event) continue;
      // The list holds sessions weakly; one that has gone is passed over, and its entry stays
      // until drop_session or unlisten_page.
      if (auto s = l.session.lock()) s->post(Session::event_text(event, l.handler, l.id, payload));
    }
    for (const auto& l : backend_) {
      if (l.event != event) continue;
      // The task copies the payload and shares the handler because it runs after this call
      // returns. A task already queued therefore still runs after unlisten_backend.
      loop_.post([h = l.handler, payload] { (*h)(payload); });
    }
  } catch (const std::exception& e) {
    // Emitters run on worker threads too, where an escaping exception would end the process.
    return std::unexpected(AppError::custom(e.what()));
  }
  return {};
}

}  // namespace lorewell::shell
