// The command sockets of serve mode: the WebSockets at "/ipc" over which a page calls commands
// and receives replies and events. A socket's bytes pass through a frame meter, so each frame is
// admitted against its session's quota before its payload is read; frames are read in order, a
// large one off the loop; replies wait while the page has not read those before (ReplyQueue),
// and the page's frames wait with them. The serve server opens a socket once its handshake was
// answered; main loop thread only.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "shell/serve/serve_auth.hpp"
#include "shell/serve/serve_limits.hpp"
#include "util/json.hpp"
#include "util/thread_pool.hpp"

namespace lorewell::shell {

class Shell;

class CommandSockets {
 public:
  // `shell`, `limits` and `sessions` outlive this.
  CommandSockets(Shell& shell, const ServeLimits& limits, WebSessions& sessions)
      : shell_(shell), limits_(limits), sessions_(sessions) {}
  ~CommandSockets();
  CommandSockets(const CommandSockets&) = delete;
  CommandSockets& operator=(const CommandSockets&) = delete;

  // The context the sockets' timers run on; before the first open().
  void attach(GMainContext* context) { context_ = context; }
  // Takes over the connection of `msg`, whose handshake answer was just written, as a command
  // socket of session `session_id`; `socket` is the connection's own socket, when known.
  void open(SoupServerMessage* msg, GSocket* socket, const std::string& session_id);
  // Lets every socket go.
  void stop();

  // The most frame bytes one session held at once.
  std::size_t frame_bytes_peak() const { return frame_peak_; }

 private:
  struct Socket;

  static void on_message(SoupWebsocketConnection* ws, gint type, GBytes* message, gpointer self);
  static void on_closed(SoupWebsocketConnection* ws, gpointer self);
  void forget(SoupWebsocketConnection* ws);
  void queue_reply(Socket& c, std::string&& text);
  std::size_t session_frame_bytes(const std::string& session_id) const;
  bool admit_frame(Socket& c, std::uint64_t length);
  void close(Socket& c, gushort code, const char* reason);
  void pump_out(Socket& c);
  void watch_outboxes();
  void dispatch(Socket& c, Json message);
  void pump_in(Socket& c);

  Shell& shell_;
  const ServeLimits& limits_;
  WebSessions& sessions_;
  GMainContext* context_ = nullptr;
  GSource* outbox_source_ = nullptr;
  std::map<SoupWebsocketConnection*, std::shared_ptr<Socket>> sockets_;
  std::size_t frame_peak_ = 0;
  // Read large frames; last, so that they finish their work before the rest goes.
  ThreadPool readers_{2};
  ThreadPool huge_readers_{1};
};

}  // namespace lorewell::shell
