// One page session: a page loaded in a window (native) or a WebSocket connection (serve). It owns
// the ordered stream to the page: replies, events and channel messages are queued in the order
// they are produced, from any thread, and handed to the host's send callback on the main loop
// thread in that order. Made and closed by the Shell; thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "util/json.hpp"

namespace lorewell::shell {

class MainLoop;

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Delivers one message text to the page. Called on the main loop thread, one message at a time,
  // in queue order; never after the session is closed.
  // Takes the frame's text over: a large reply is handed to the transport without a copy.
  using SendFn = std::function<void(std::string&& text)>;

  Session(std::uint64_t id, std::string window_label, MainLoop& loop, SendFn send);

  std::uint64_t id() const { return id_; }
  const std::string& window_label() const { return window_label_; }

  // Queues one message (a complete JSON text). Dropped once the session is closed.
  void post(std::string text);
  // Stops delivery; queued messages are dropped.
  void close();
  bool closed() const { return closed_.load(); }

  // The page's life on this transport: a "hello" (a reload) starts a new one. Channels of an
  // earlier life stop delivering.
  std::uint64_t life() const { return life_.load(); }
  void new_life() { life_.fetch_add(1); }

  // ---- Message forms of the wire protocol ----
  // Built around the value's own text, so a reply of many megabytes is not copied again.
  static std::string reply_text(std::int64_t id, bool ok, std::string value_json);
  static std::string event_text(std::string_view event, std::int64_t handler, std::uint64_t event_id,
                                const Json& payload);
  static std::string channel_text(std::int64_t channel, std::uint64_t index, const Json& message);
  static std::string channel_end_text(std::int64_t channel, std::uint64_t index);

 private:
  void flush();

  const std::uint64_t id_;
  const std::string window_label_;
  MainLoop& loop_;
  SendFn send_;
  std::mutex mutex_;
  std::deque<std::string> queue_;
  bool flush_scheduled_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> life_{0};
};

// A channel the page created ({"__channel__": id} in a call's arguments): its messages go to the
// page through the session's stream, numbered from 0 in the order sent. Thread-safe.
class Channel {
 public:
  Channel(const std::shared_ptr<Session>& session, std::int64_t id)
      : session_(session), id_(id), life_(session ? session->life() : 0) {}
  std::int64_t id() const { return id_; }
  void send(const Json& message);
  // Sends the end marker (once); later sends are dropped.
  void end();

 private:
  std::weak_ptr<Session> session_;
  std::int64_t id_;
  std::uint64_t life_;
  std::mutex mutex_;  // numbers and queues one message at a time, so indexes leave in order
  std::uint64_t next_ = 0;
  bool ended_ = false;
};

}  // namespace lorewell::shell
