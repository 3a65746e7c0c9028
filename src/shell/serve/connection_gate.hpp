// Which connections serve mode takes, and for how long. The gate accepts on the listener itself:
// a connection whose peer socket the kernel does not name as this user's (asked for that exact
// address pair) is closed before a byte is read; connections without a session are few (a newer
// one closes the oldest) and short-lived, and an idle one with a session is closed in time. It
// hands the rest to the HTTP library. Main loop thread only, except owner_admitted().
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>

#include "shell/serve/serve_limits.hpp"
#include "shell/serve/socket_owner.hpp"

namespace lorewell::shell {

// Whether a connection whose peer socket has `owner` may be served by user `self`: only when
// the owner is known and is that user. An unknown owner is refused.
bool owner_admitted(const std::optional<SocketOwner>& owner, uid_t self);

// One accepted connection.
struct Connection {
  GSocket* socket;     // owned by the stream
  sockaddr_in remote;  // the peer's end: with the server's, the connection's address pair
  std::int64_t accepted;
  std::int64_t deadline = 0;  // when it is closed; 0: not while a request is answered
  bool session = false;       // a valid session cookie was shown on it
  bool websocket = false;     // it carries the command socket
  bool closing = false;       // shut down; the library lets it go soon
};

class ConnectionGate {
 public:
  explicit ConnectionGate(const ServeLimits& limits) : limits_(limits) {}
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Accepts on `listener` (non-blocking) from `context` and hands what it admits to `server`;
  // both outlive the gate's use of them, until stop().
  void start(GSocket* listener, SoupServer* server, GMainContext* context);
  // Stops accepting and shuts every connection; the library's streams no longer report back.
  void stop();

  // The connection a request came on, or null.
  Connection* of(SoupServerMessage* msg);
  // Shuts a connection down; the library lets it go soon.
  static void close(Connection& conn);
  // Closes the connections whose time is up.
  void sweep(std::int64_t now);
  std::size_t count() const { return conns_.size(); }

 private:
  void watch_listener();
  gboolean accept_ready();
  void admit(GSocket* socket);
  static void stream_gone(gpointer self, GObject* stream);

  const ServeLimits& limits_;
  SoupServer* server_ = nullptr;
  GMainContext* context_ = nullptr;
  GSocket* listener_ = nullptr;
  GSource* accept_source_ = nullptr;
  GSource* retry_source_ = nullptr;
  bool accept_failing_ = false;
  std::map<GIOStream*, Connection> conns_;  // keyed by the stream handed to the library
};

}  // namespace lorewell::shell
