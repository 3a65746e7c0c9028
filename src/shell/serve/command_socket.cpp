#include "shell/serve/command_socket.hpp"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>
#include <deque>
#include <optional>

#include "shell/core/main_loop.hpp"
#include "shell/core/owned_bytes.hpp"
#include "shell/core/shell.hpp"
#include "shell/serve/frame_meter.hpp"
#include "shell/serve/reply_queue.hpp"
#include "util/log.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell::serve";
// Frames up to this size are read on the loop: a few milliseconds at most.
constexpr gsize kReadOnLoop = 64 * 1024;
// How long a socket being closed waits for its peer's answer.
constexpr std::chrono::milliseconds kCloseGrace{1000};
// What a socket reads in one go before the rest of the loop has its turn.
constexpr std::size_t kReadTurn = 256 * 1024;
// Frames past this size (a large picture pasted, say) are read one at a time, beside the rest.
constexpr gsize kHugeFrame = 8 * 1024 * 1024;
// Calls of one socket running or queued at once; the page's own stay far below.
constexpr std::size_t kMaxOpenCalls = 256;
constexpr std::string_view kReplyStart = R"({"kind":"reply")";

// Bytes the kernel has taken from the socket in all (acknowledged or not yet).
std::optional<std::uint64_t> acked_bytes(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return std::nullopt;
  return info.tcpi_bytes_acked;
}

}  // namespace

struct CommandSockets::Socket {
  Socket(const ServeLimits& limits) : replies(limits.max_unsent, limits.max_queued_replies) {}

  SoupWebsocketConnection* ws = nullptr;
  std::string session_id;
  std::shared_ptr<Session> session;
  int fd = -1;         // where acknowledged bytes are asked; -1 when the kernel cannot tell
  int socket_fd = -1;  // the connection's socket, while this is open
  ReplyQueue replies;
  std::deque<GBytes*> inbox;  // frames not yet read
  std::size_t inbox_bytes = 0;
  std::size_t parsing = 0;  // bytes of the frame being read off the loop
  std::shared_ptr<FrameMeter> meter = std::make_shared<FrameMeter>();
  std::size_t calls = 0;    // calls taken whose reply has not come yet
  bool reading = false;     // a frame is being read off the loop
  bool overflowed = false;  // its replies went unread past the bound; it is being closed
  bool closed = false;
};

CommandSockets::~CommandSockets() { stop(); }

void CommandSockets::stop() {
  if (outbox_source_) {
    g_source_destroy(outbox_source_);
    g_source_unref(outbox_source_);
    outbox_source_ = nullptr;
  }
  while (!sockets_.empty()) forget(sockets_.begin()->first);
}

void CommandSockets::open(SoupServerMessage* msg, GSocket* socket, const std::string& session_id) {
  auto c = std::make_shared<Socket>(limits_);
  GIOStream* stolen = soup_server_message_steal_connection(msg);
  GIOStream* metered = metered_stream_new(stolen, c->meter, kReadTurn);
  g_object_unref(stolen);
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
  const char* origin = soup_message_headers_get_one(request, "Origin");
  c->ws = soup_websocket_connection_new(metered, soup_server_message_get_uri(msg), SOUP_WEBSOCKET_CONNECTION_SERVER,
                                        origin ? origin : "",
                                        soup_message_headers_get_one(response, "Sec-WebSocket-Protocol"), nullptr);
  g_object_unref(metered);

  SoupWebsocketConnection* ws = c->ws;
  c->session_id = session_id;
  if (socket) {
    c->fd = g_socket_get_fd(socket);
    c->socket_fd = c->fd;
    int queued = 0;
    auto acked = acked_bytes(c->fd);
    if (acked && ::ioctl(c->fd, SIOCOUTQ, &queued) == 0)
      c->replies.start_at(*acked + static_cast<std::uint64_t>(queued));
    else c->fd = -1;
  }
  soup_websocket_connection_set_max_incoming_payload_size(ws, limits_.max_frame);
  std::weak_ptr<Socket> weak = c;
  CommandSockets* self = this;
  c->meter->admit = [self, weak](std::uint64_t length) {
    auto c = weak.lock();
    return c && !c->closed && self->admit_frame(*c, length);
  };
  c->session = shell_.open_session("main", [self, weak](std::string&& text) {
    auto c = weak.lock();
    if (c && !c->closed && !c->overflowed) self->queue_reply(*c, std::move(text));
  });
  sockets_.emplace(ws, c);
  g_signal_connect(ws, "message", G_CALLBACK(on_message), self);
  g_signal_connect(ws, "closed", G_CALLBACK(on_closed), self);
}

void CommandSockets::queue_reply(Socket& c, std::string&& text) {
  if (text.starts_with(kReplyStart) && c.calls > 0) --c.calls;
  // A reader that does not read: nothing more is queued for it, and its socket closes.
  if (!c.replies.push(std::move(text))) {
    log::warn(kLogTarget, "页面不读取回复，已关闭该连接");
    c.overflowed = true;
    return close(c, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "replies not read");
  }
  pump_out(c);
}

// Frame bytes a session holds: announced by frames arriving, waiting and being read.
std::size_t CommandSockets::session_frame_bytes(const std::string& session_id) const {
  std::size_t held = 0;
  for (const auto& [ws, c] : sockets_)
    if (c->session_id == session_id && !c->closed) held += c->meter->pending + c->inbox_bytes + c->parsing;
  return held;
}

// A data frame's header has come: it is taken if the session's frames stay within their quota.
bool CommandSockets::admit_frame(Socket& c, std::uint64_t length) {
  const char* reason = nullptr;
  std::uint64_t held = session_frame_bytes(c.session_id) + length;
  if (length > limits_.max_frame) reason = "frame too large";
  else if (held > limits_.max_session_frames) reason = "frame quota exceeded";
  if (!reason) {
    frame_peak_ = std::max<std::size_t>(frame_peak_, held);
    return true;
  }
  log::warn(kLogTarget, "页面的消息超出限额 ({} 字节)，已关闭该连接", length);
  close(c, SOUP_WEBSOCKET_CLOSE_TOO_BIG, reason);
  return false;
}

// Closes one command socket with its reason, from the loop's next round: never inside the
// library's own reading or writing. Nothing more is read from it; a short while later the
// connection ends whether or not the peer answered the close. (Left to its own timer, the
// library would lose that timer's memory.)
void CommandSockets::close(Socket& c, gushort code, const char* reason) {
  c.meter->refused = true;
  auto* weak = new std::weak_ptr<Socket>(sockets_.at(c.ws));
  shell_.loop().post([weak = *weak, code, reason] {
    auto c = weak.lock();
    if (!c || c->closed || soup_websocket_connection_get_state(c->ws) != SOUP_WEBSOCKET_STATE_OPEN) return;
    soup_websocket_connection_close(c->ws, code, reason);
  });
  GSource* end = g_timeout_source_new(static_cast<guint>(kCloseGrace.count()));
  g_source_set_callback(
      end,
      [](gpointer data) -> gboolean {
        auto c = static_cast<std::weak_ptr<Socket>*>(data)->lock();
        if (c && !c->closed) {
          c->meter->ended = true;
          // Wakes a reader waiting on the socket itself.
          if (c->socket_fd >= 0) ::shutdown(c->socket_fd, SHUT_RD);
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<Socket>*>(data); });
  g_source_attach(end, context_);
  g_source_unref(end);
}

// Hands replies to the library while little is on its way; the rest wait for the peer.
void CommandSockets::pump_out(Socket& c) {
  if (c.closed) return;
  while (!c.replies.empty()) {
    if (soup_websocket_connection_get_state(c.ws) != SOUP_WEBSOCKET_STATE_OPEN) {
      c.replies.clear();
      break;
    }
    auto text = c.replies.next(acked_bytes(c.fd));
    if (!text) break;
    GBytes* bytes = owned_bytes(std::move(*text));
    soup_websocket_connection_send_message(c.ws, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
  }
  if (!c.replies.empty()) watch_outboxes();
  else pump_in(c);
}

// While replies wait, a short timer looks again whether the peer has read.
void CommandSockets::watch_outboxes() {
  if (outbox_source_) return;
  outbox_source_ = g_timeout_source_new(10);
  g_source_set_callback(
      outbox_source_,
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<CommandSockets*>(self_ptr);
        bool waiting = false;
        std::vector<std::shared_ptr<Socket>> all;
        for (auto& [ws, c] : self->sockets_) all.push_back(c);
        for (auto& c : all) {
          self->pump_out(*c);
          waiting = waiting || !c->replies.empty();
        }
        if (waiting) return G_SOURCE_CONTINUE;
        g_source_unref(self->outbox_source_);
        self->outbox_source_ = nullptr;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(outbox_source_, context_);
}

// Acts on one frame read; calls are counted until their reply.
void CommandSockets::dispatch(Socket& c, Json message) {
  auto kind = message.find("kind");
  auto id = message.find("id");
  if (kind != message.end() && *kind == "invoke" && id != message.end() && id->is_number_integer()) ++c.calls;
  shell_.dispatch_message(c.session, std::move(message));
}

// Frames are read in order, one at a time; a large one on a worker thread, so the loop and
// the other sessions go on. While the session's replies wait (or too many of its calls are
// open), its frames wait too.
void CommandSockets::pump_in(Socket& c) {
  while (!c.closed && !c.overflowed && !c.reading && !c.inbox.empty() && !c.replies.backed_up() &&
         c.calls < kMaxOpenCalls) {
    GBytes* frame = c.inbox.front();
    c.inbox.pop_front();
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(frame, &size));
    c.inbox_bytes -= size;
    // A small frame holds too few values to matter.
    if (size <= kReadOnLoop) {
      auto message = shell_.read_message(c.session, std::string_view(data ? data : "", size));
      g_bytes_unref(frame);
      if (message) dispatch(c, std::move(*message));
      continue;
    }
    c.reading = true;
    c.parsing = size;
    std::weak_ptr<Socket> weak = sockets_.at(c.ws);
    std::shared_ptr<Session> session = c.session;
    // The sessions take turns; the largest frames have a reader of their own, so that a few
    // sessions sending them cannot hold back another session's ordinary ones.
    ThreadPool& pool = size > kHugeFrame ? huge_readers_ : readers_;
    const std::size_t most = limits_.max_frame_values;
    pool.spawn(session->id(), [this, weak, session, frame, data, size, most] {
      // A tree of millions of values takes many times the frame's size: counted first, never built.
      bool too_many = structure_count(std::string_view(data, size), most) > most;
      auto parsed = std::make_shared<std::optional<Json>>(
          too_many ? std::nullopt : shell_.read_message(session, std::string_view(data, size)));
      g_bytes_unref(frame);
      shell_.loop().post([this, weak, parsed, too_many] {
        auto c = weak.lock();
        if (!c || c->closed) return;
        c->reading = false;
        c->parsing = 0;
        // Skipped like any frame that cannot be read: the socket goes on with the next one.
        if (too_many) log::warn(kLogTarget, "页面的消息含有过多的值，已忽略");
        if (*parsed) dispatch(*c, std::move(**parsed));
        pump_in(*c);
      });
    });
  }
}

void CommandSockets::on_message(SoupWebsocketConnection* ws, gint type, GBytes* message, gpointer self_ptr) {
  auto* self = static_cast<CommandSockets*>(self_ptr);
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  auto it = self->sockets_.find(ws);
  if (it == self->sockets_.end()) return;
  Socket& c = *it->second;
  gsize size = g_bytes_get_size(message);
  // Within the session's quota: its header was admitted.
  c.inbox.push_back(g_bytes_ref(message));
  c.inbox_bytes += size;
  self->pump_in(c);
}

void CommandSockets::on_closed(SoupWebsocketConnection* ws, gpointer self) {
  static_cast<CommandSockets*>(self)->forget(ws);
}

void CommandSockets::forget(SoupWebsocketConnection* ws) {
  auto it = sockets_.find(ws);
  if (it == sockets_.end()) return;
  std::shared_ptr<Socket> c = it->second;
  sockets_.erase(it);
  c->closed = true;
  // The stream may outlive this server: it reads nothing more.
  c->meter->refused = true;
  c->meter->admit = nullptr;
  shell_.close_session(c->session);
  std::size_t held = c->replies.bytes() + c->inbox_bytes;
  for (GBytes* frame : c->inbox) g_bytes_unref(frame);
  c->inbox.clear();
  c->replies.clear();
  sessions_.socket_closed(c->session_id, g_get_monotonic_time() + micros(limits_.session_grace));
  g_signal_handlers_disconnect_by_data(ws, this);
  g_object_unref(ws);
  // After a flood the freed queues go back to the system.
  if (held > (1u << 20)) ::malloc_trim(0);
}

}  // namespace lorewell::shell
