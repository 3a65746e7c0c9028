/*
 * Carries messages from any thread to the page through one queue per session. post() appends and
 * schedules a single flush() on the main loop, which hands batches to the send callback; Channel
 * adds numbering on top and goes through the same queue.
 */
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
  // The captured shared pointer keeps the session alive until the flush has run.
  loop_.post([self = shared_from_this()] { self->flush(); });
}

void Session::flush() {
  while (true) {
    std::deque<std::string> batch;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || closed_.load()) {
        // The flag is cleared under the same lock as the emptiness check, so a concurrent post is
        // either seen by this flush or schedules the next one.
        flush_scheduled_ = false;
        queue_.clear();
        return;
      }
      // Sending happens outside the lock, so other threads can post meanwhile.
      batch.swap(queue_);
    }
    for (auto& text : batch) {
      if (closed_.load()) break;
      send_(std::move(text));
    }
  }
}

void Session::close() {
  closed_.store(true);
  std::lock_guard lock(mutex_);
  queue_.clear();
}

std::string Session::reply_text(std::int64_t id, bool ok, std::string value_json) {
  // Doubled braces are fmt's escape. For id 7 the head is
  // {"kind":"reply","id":7,"ok":true,"value": and the closing brace follows the value.
  std::string head = fmt::format(R"({{"kind":"reply","id":{},"ok":{},"value":)", id, ok);
  value_json.reserve(head.size() + value_json.size() + 1);
  value_json.insert(0, head);
  value_json.push_back('}');
  return value_json;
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

std::string Session::channel_end_text(std::int64_t channel, std::uint64_t index) {
  Json m = {{"kind", "channel"}, {"id", channel}, {"index", index}, {"end", true}};
  return json::dump(m);
}

void Channel::send(const Json& message) {
  auto session = session_.lock();
  if (!session || session->life() != life_) return;
  std::lock_guard lock(mutex_);
  if (ended_) return;
  session->post(Session::channel_text(id_, next_++, message));
}

void Channel::end() {
  auto session = session_.lock();
  if (!session || session->life() != life_) return;
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  // The end marker takes the next free index: after messages 0, 1 and 2 it carries 3.
  session->post(Session::channel_end_text(id_, next_));
}

}  // namespace lorewell::shell
