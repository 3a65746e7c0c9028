// Who may use serve mode, decided without I/O: the session cookies of a Cookie header, the
// secret a page offers for its command socket, the Host, target and Origin a request names, and
// the tables of one-time launch tokens and of sessions with their expiry (the caller passes the
// time, in the units of micros()). For the serve server and tests. The functions may be called
// from any thread; LaunchTokens is thread-safe; WebSessions belongs to the main loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorewell::shell {

// Every login's cookie has a name of its own that starts with this.
inline constexpr std::string_view kSessionCookiePrefix = "lw_session";

// This server's session cookies in a Cookie header, as (name, value) in their order.
std::vector<std::pair<std::string, std::string>> session_cookies(std::string_view cookie_header);

// Whether a Sec-WebSocket-Protocol list offers "lw-secret.<secret>": the whole secret, no more and
// no less, compared in a time that does not depend on where it differs.
bool secret_offered(std::string_view offered, std::string_view secret);

// Whether a Host header names this server ("127.0.0.1:<port>" or "localhost:<port>").
bool host_names_server(std::string_view host, std::uint16_t port);
// Whether a request target's host and port (absolute form, or as the library filled it in)
// name this server; a null host names nothing.
bool target_names_server(const char* host, int target_port, std::uint16_t port);
// Whether a command socket's Origin is exactly the page's own, the one its Host names.
bool origin_is_page(std::string_view origin, std::string_view host);

// The one-time launch tokens: each is used at most once, before it runs out.
class LaunchTokens {
 public:
  enum class Use { kLogin, kExpired, kUnknown };  // kUnknown: used before, or never handed out

  void issue(const std::string& token, std::int64_t expires);
  // Uses a token up; an expired one stays known as expired (a bounded few), so its page says so.
  Use take(const std::string& token, std::int64_t now);
  // Forgets the tokens that ran out by `now`, remembering them as expired.
  void sweep(std::int64_t now);

 private:
  static constexpr std::size_t kExpiredKept = 256;
  void remember_expired(const std::string& token);  // REQUIRES: mutex_ held

  std::mutex mutex_;
  std::map<std::string, std::int64_t> unused_;  // token -> when it runs out
  std::set<std::string> expired_;               // tokens that ran out unused
};

// What a login made: the cookie's session and the page's secret.
struct WebSession {
  std::string secret;
  int sockets = 0;
  std::int64_t expires = 0;  // while no socket is open; 0 while one is
};

// The live sessions by cookie value.
class WebSessions {
 public:
  struct Match {
    WebSession* session = nullptr;   // null: no live session
    std::string id;                  // its cookie value
    std::vector<std::string> stale;  // names of cookies whose session ended
  };

  void add(const std::string& id, std::string secret, std::int64_t expires);
  // The first live session among a Cookie header's cookies; with `offered`, the first whose
  // secret is offered. Sessions found to have ended are forgotten.
  Match match(std::string_view cookie_header, std::int64_t now, const std::string* offered = nullptr);
  // A command socket of the session opened or closed; after its last, the session ends at `expires`.
  void socket_opened(const std::string& id);
  void socket_closed(const std::string& id, std::int64_t expires);
  void sweep(std::int64_t now);

 private:
  std::map<std::string, WebSession> sessions_;
};

}  // namespace lorewell::shell
