/*
 * Checks the rules that decide who may talk to the local server: an offered secret, session
 * cookies, the names a request uses for its host and origin, one-time launch tokens and session
 * lifetimes. The first three tests feed tables of input to free functions. The last two drive
 * LaunchTokens and WebSessions, whose time is passed in as a plain number, so expiry needs no
 * waiting. Their steps build on one another and must keep their order.
 */
#include <gtest/gtest.h>

#include "shell/serve/serve_auth.hpp"

namespace lorewell::shell {
namespace {

using Cookies = std::vector<std::pair<std::string, std::string>>;

TEST(ServeAuth, TheSecretMustBeOfferedWhole) {
  const std::string secret = "9fbe2ffdb6bf8ba1";
  struct {
    std::string_view offered;
    bool accepted;
  } cases[] = {
      {"lorewell, lw-secret.9fbe2ffdb6bf8ba1", true},
      {"lw-secret.9fbe2ffdb6bf8ba1", true},
      {"lorewell,lw-secret.9fbe2ffdb6bf8ba1 ", true},
      {"lw-secret.0000, lw-secret.9fbe2ffdb6bf8ba1", true},  // any item of the list
      {"lw-secret.", false},                                 // empty: a prefix of every secret
      {"lorewell, lw-secret.9f86", false},                   // a prefix
      {"lw-secret.9fbe2ffdb6bf8ba1aa", false},               // the secret and more
      {"lw-secret.9f86d081884c7d66", false},                 // the last byte differs
      {"lw-secret.Xf86d081884c7d65", false},                 // the first byte differs
      {"9fbe2ffdb6bf8ba1", false},                           // not offered as the secret
      {"lorewell", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(secret_offered(c.offered, secret), c.accepted) << c.offered;
}

TEST(ServeAuth, SessionCookiesAreThoseOfThisServer) {
  struct {
    std::string_view header;
    Cookies cookies;
  } cases[] = {
      {"lw_session_ab=1; other=2; lw_session_cd=3", {{"lw_session_ab", "1"}, {"lw_session_cd", "3"}}},
      {"  lw_session_a=", {{"lw_session_a", ""}}},
      {"lw_session=x=y", {{"lw_session", "x=y"}}},
      {"x_lw_session=1; lw_sessionnovalue", {}},
      {"", {}},
  };
  // A pair counts when its name begins with lw_session and it has an equals sign. The split is at
  // the first one, so "lw_session=x=y" gives the value "x=y", and an empty value is kept.
  for (const auto& c : cases) EXPECT_EQ(session_cookies(c.header), c.cookies) << c.header;
}

TEST(ServeAuth, HostTargetAndOriginMustNameThisServer) {
  struct {
    std::string_view host;
    bool ok;
  } hosts[] = {
      {"127.0.0.1:4711", true},   {"localhost:4711", true},
      {"127.0.0.1:4712", false},  {"127.0.0.1", false},
      {"evil.test:4711", false},  {"127.0.0.1:4711.evil.test", false},
      {"LOCALHOST:4711x", false}, {"", false},
  };
  for (const auto& c : hosts) EXPECT_EQ(host_names_server(c.host, 4711), c.ok) << c.host;

  struct {
    const char* host;
    int port;
    bool ok;
  } targets[] = {
      {"127.0.0.1", 4711, true},  {"localhost", 4711, true}, {"127.0.0.1", 80, false},
      {"evil.test", 4711, false}, {nullptr, 4711, false},
  };
  // A missing host is refused even when the port is right.
  for (const auto& c : targets)
    EXPECT_EQ(target_names_server(c.host, c.port, 4711), c.ok) << (c.host ? c.host : "(none)") << ":" << c.port;

  struct {
    std::string_view origin;
    bool ok;
  } origins[] = {
      {"http://127.0.0.1:4711", true},
      {"https://127.0.0.1:4711", false},
      {"http://localhost:4711", false},
      {"http://127.0.0.1:4711/", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : origins) EXPECT_EQ(origin_is_page(c.origin, "127.0.0.1:4711"), c.ok) << c.origin;
}

TEST(ServeAuth, ALaunchTokenWorksOnceBeforeItRunsOut) {
  using Use = LaunchTokens::Use;
  LaunchTokens tokens;
  tokens.issue("fresh", 100);
  tokens.issue("late", 100);
  tokens.issue("swept", 100);
  EXPECT_EQ(tokens.take("fresh", 99), Use::kLogin);
  EXPECT_EQ(tokens.take("fresh", 99), Use::kUnknown);  // used
  EXPECT_EQ(tokens.take("late", 100), Use::kExpired);  // its moment is already too late
  EXPECT_EQ(tokens.take("late", 100), Use::kExpired);  // and stays expired: it was never used
  // Passes the deadline of 100. The next take claims time 50, which is before it, so kExpired can
  // only come from what the sweep recorded; a token that was never issued gives kUnknown instead.
  tokens.sweep(200);
  EXPECT_EQ(tokens.take("swept", 50), Use::kExpired);  // swept as run out, whatever the caller's clock
  EXPECT_EQ(tokens.take("never", 0), Use::kUnknown);
}

TEST(ServeAuth, ASessionLivesWhileASocketIsOpenAndAGraceAfter) {
  WebSessions sessions;
  // The last argument is the moment the session ends unless a socket is open.
  sessions.add("one", "secret1", 100);
  sessions.add("two", "secret2", 100);
  const std::string header = "lw_session_a=one; lw_session_b=two";

  auto first = sessions.match(header, 10);
  EXPECT_EQ(first.session ? first.id : "", "one");
  const std::string second_secret = "lorewell, lw-secret.secret2";
  // Both cookies are valid, and without a secret the answer was "one"; the secret now picks "two".
  auto second = sessions.match(header, 10, &second_secret);
  EXPECT_EQ(second.session ? second.id : "", "two");
  // An empty secret matches no session and does not fall back to the cookies alone.
  const std::string empty_secret = "lw-secret.";
  EXPECT_EQ(sessions.match(header, 10, &empty_secret).session, nullptr);

  sessions.socket_opened("one");
  // Both sessions were due to end at 100, and that moment already counts as over.
  auto later = sessions.match(header, 100);  // "two" ran out; "one" has a socket
  EXPECT_EQ(later.session ? later.id : "", "one");
  // Stale entries are cookie names, not session ids.
  EXPECT_EQ(later.stale, std::vector<std::string>{"lw_session_b"});
  // Closing the last socket sets a new end: 299 still matches, 300 does not.
  sessions.socket_closed("one", 300);
  EXPECT_NE(sessions.match(header, 299).session, nullptr);
  auto ended = sessions.match(header, 300);
  EXPECT_EQ(ended.session, nullptr);
  EXPECT_EQ(ended.stale, (std::vector<std::string>{"lw_session_a", "lw_session_b"}));
}

}  // namespace
}  // namespace lorewell::shell
