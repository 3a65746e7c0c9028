#include "shell/core/session.hpp"

#include <fmt/format.h>

#include "shell/core/main_loop.hpp"

namespace lorewell::shell {

Session::Session(std::uint64_t id, std::string window_label, MainLoop& loop, SendFn send)
    : id_(id), window_label_(std::move(window_label)), loop_(loop), send_(std::move(send)) {}

void Session::post(std::string text) {
  if (closed_.load()) return;
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(text));
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  loop_.post([self = shared_from_this()] { self->flush(); });
}

void Session::flush() {
  while (true) {
    std::deque<std::string> batch;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || closed_.load()) {
        flush_scheduled_ = false;
        queue_.clear();
        return;
      }
      batch.swap(queue_);
    }
    for (const auto& text : batch) {
      if (closed_.load()) break;
      send_(text);
    }
  }
}

void Session::close() {
  closed_.store(true);
  std::lock_guard lock(mutex_);
  queue_.clear();
}

std::string Session::reply_text(std::int64_t id, bool ok, std::string_view value_json) {
  return fmt::format(R"({{"kind":"reply","id":{},"ok":{},"value":{}}})", id, ok, value_json);
}

std::string Session::event_text(std::string_view event, std::int64_t handler, std::uint64_t event_id,
                                const Json& payload) {
  Json m = {{"kind", "event"}, {"event", event}, {"id", handler}, {"eventId", event_id}, {"payload", payload}};
  return json::dump(m);
}

std::string Session::channel_text(std::int64_t channel, std::uint64_t index, const Json& message) {
  Json m = {{"kind", "channel"}, {"id", channel}, {"index", index}, {"message", message}};
  return json::dump(m);
}

void Channel::send(const Json& message) {
  auto session = session_.lock();
  if (!session || session->life() != life_) return;
  std::lock_guard lock(mutex_);
  session->post(Session::channel_text(id_, next_++, message));
}

}  // namespace lorewell::shell
