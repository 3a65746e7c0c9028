/*
 * Decides from strings and times handed in whether a request belongs to someone who logged in. A
 * token put in by issue is taken once at login; the login then adds a session under its cookie
 * value, and later requests find it through match, which reads the cookies with session_cookies
 * and, for a command socket, checks the secret with secret_offered. Both tables hold absolute
 * deadlines, and a deadline has passed as soon as now equals it. LaunchTokens locks in its public
 * methods because the serve host also issues tokens from its guard's thread.
 */
#include "shell/serve/serve_auth.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "util/http_list.hpp"

namespace lorewell::shell {

std::vector<std::pair<std::string, std::string>> session_cookies(std::string_view cookie_header) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = cookie_header;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    // The npos test is needed: npos + 1 wraps to 0, so substr would return the whole text again
    // and the loop would not end.
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    std::size_t eq = part.find('=');
    // The name ends at the first '=', and later ones stay in the value: "a=1; lw_session_9f=x=y"
    // gives the one pair (lw_session_9f, x=y).
    if (eq == std::string_view::npos || !part.substr(0, eq).starts_with(kSessionCookiePrefix)) continue;
    out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
  }
  return out;
}

bool secret_offered(std::string_view offered, std::string_view secret) {
  constexpr std::string_view prefix = "lw-secret.";
  std::string_view rest = offered;
  bool match = false;
  while (!rest.empty()) {
    std::string_view item = http::take_list_item(rest);
    if (!item.starts_with(prefix)) continue;
    item.remove_prefix(prefix.size());
    // The sizes must agree first, because CRYPTO_memcmp reads secret.size() bytes from both sides.
    // A match does not end the loop.
    if (item.size() == secret.size() && CRYPTO_memcmp(item.data(), secret.data(), secret.size()) == 0) match = true;
  }
  return match;
}

bool host_names_server(std::string_view host, std::uint16_t port) {
  return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool target_names_server(const char* host, int target_port, std::uint16_t port) {
  return host && (std::string_view(host) == "127.0.0.1" || std::string_view(host) == "localhost") &&
         target_port == port;
}

bool origin_is_page(std::string_view origin, std::string_view host) { return origin == "http://" + std::string(host); }

void LaunchTokens::issue(const std::string& token, std::int64_t expires) {
  std::lock_guard lock(mutex_);
  unused_[token] = expires;
}

LaunchTokens::Use LaunchTokens::take(const std::string& token, std::int64_t now) {
  std::lock_guard lock(mutex_);
  bool valid = false;
  if (auto it = unused_.find(token); it != unused_.end()) {
    valid = now < it->second;
    // Must come before the erase, which destroys the key that it->first refers to.
    if (!valid) remember_expired(it->first);
    unused_.erase(it);
  }
  if (valid) return Use::kLogin;
  // Expired stays expired: it was never used.
  return expired_.contains(token) ? Use::kExpired : Use::kUnknown;
}

void LaunchTokens::sweep(std::int64_t now) {
  std::lock_guard lock(mutex_);
  std::erase_if(unused_, [&](const auto& t) {
    if (now < t.second) return false;
    remember_expired(t.first);
    return true;
  });
}

void LaunchTokens::remember_expired(const std::string& token) {
  // The set is ordered by token text, so at 256 entries the smallest goes, whatever its age; take
  // answers kUnknown for it from then on.
  if (expired_.size() >= kExpiredKept) expired_.erase(expired_.begin());
  expired_.insert(token);
}

void WebSessions::add(const std::string& id, std::string secret, std::int64_t expires) {
  sessions_[id] = WebSession{std::move(secret), 0, expires};
}

WebSessions::Match WebSessions::match(std::string_view cookie_header, std::int64_t now, const std::string* offered) {
  Match out;
  for (auto& [name, id] : session_cookies(cookie_header)) {
    auto it = sessions_.find(id);
    // An entry with expires 0 has a socket open and cannot run out, whatever the time.
    if (it != sessions_.end() && it->second.expires != 0 && now >= it->second.expires) {
      sessions_.erase(it);
      it = sessions_.end();
    }
    if (it == sessions_.end()) {
      out.stale.push_back(name);
      continue;
    }
    // The loop goes on after a session is chosen, so that later cookies can still be reported
    // stale. A live session whose secret was not offered is skipped without being called stale, so
    // its cookie is kept.
    if (out.session || (offered && !secret_offered(*offered, it->second.secret))) continue;
    // Points into the map: it holds until this session is erased, and adding others does not move
    // it.
    out.session = &it->second;
    out.id = id;
  }
  return out;
}

void WebSessions::socket_opened(const std::string& id) {
  if (auto it = sessions_.find(id); it != sessions_.end()) {
    ++it->second.sockets;
    it->second.expires = 0;
  }
}

void WebSessions::socket_closed(const std::string& id, std::int64_t expires) {
  // With two sockets open, the first close leaves 1 and the deadline at 0; the second reaches 0
  // and starts the clock.
  if (auto it = sessions_.find(id); it != sessions_.end() && --it->second.sockets <= 0) {
    it->second.sockets = 0;
    it->second.expires = expires;
  }
}

void WebSessions::sweep(std::int64_t now) {
  std::erase_if(sessions_, [&](const auto& s) { return s.second.expires != 0 && now >= s.second.expires; });
}

}  // namespace lorewell::shell
