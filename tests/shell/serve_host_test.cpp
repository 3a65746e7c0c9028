#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fontconfig/fontconfig.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "shell/core/asset_protocol.hpp"
#include "shell/core/launcher.hpp"
#include "shell/serve/serve_host.hpp"
#include "shell_fixture.hpp"
#include "support/second_user.hpp"
#include "support/source_paths.hpp"
#include "support/unprivileged.hpp"
#include "util/log.hpp"

namespace lorewell::shell {
namespace {

const std::filesystem::path kPdfFixtures = testing::source_dir() / "tests" / "fixtures" / "pdf";

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

std::size_t collect_body(char* d, std::size_t s, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(d, s * n);
  return s * n;
}

std::size_t collect_header(char* d, std::size_t s, std::size_t n, void* out) {
  std::string line(d, s * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(c));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return s * n;
}

HttpAnswer http(const std::string& url, std::vector<std::string> headers = {}, const char* method = "GET",
                const char* target = nullptr) {
  HttpAnswer a;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  if (std::string_view(method) == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);  // no body to wait for
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  if (target) curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, target);
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK) << url;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return a;
}

// A plain TCP client for what an HTTP library will not send (repeated headers, foreign targets,
// bodies cut short, nothing at all).
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // An unconnected socket, for connecting later.
  RawClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connect_to(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return connected_; }
  // The port of this end.
  std::uint16_t local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  // Binds this end to 127.0.0.`host`:`port` (another loopback address may take a port in use).
  bool bind_to(std::uint8_t host, std::uint16_t port) {
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl((127u << 24) | host);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Sends the end of the stream: the kernel's entry for this end leaves the established state.
  void end_sending() { ::shutdown(fd_, SHUT_WR); }
  // A send that cannot go on within `t` fails instead of waiting.
  void send_timeout(std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  bool send(std::string_view text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // What arrives until the server closes the connection or `wait` passes without more.
  std::string read(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return read_until(wait, [](const std::string&) { return false; });
  }
  // The same, ending once it holds a whole head ("\r\n\r\n"): a kept-open connection is not
  // waited on past its answer's head.
  std::string read_head(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    return read_until(wait, [](const std::string& out) { return out.find("\r\n\r\n") != std::string::npos; });
  }
  // One whole answer: its head, and its body when it gives a length. Empty when none comes.
  std::string response(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
      if (auto head = out.find("\r\n\r\n"); head != std::string::npos) {
        std::string lower = out.substr(0, head);
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return out;
        if (out.size() >= head + 4 + std::stoul(lower.substr(at + 17))) return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Whether the server has closed the connection, as far as read so far.
  bool closed() const { return closed_; }
  // Whether the server closed the connection within `wait`.
  bool closed_within(std::chrono::milliseconds wait) {
    read(wait);
    return closed_;
  }

 private:
  template <class Done>
  std::string read_until(std::chrono::milliseconds wait, Done done) {
    std::string out;
    char buf[4096];
    while (!done(out)) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// A WebSocket client of the IPC endpoint, driven on the loop thread.
class IpcClient {
 public:
  explicit IpcClient(testing::LoopThread& loop) : loop_(loop) {}
  ~IpcClient() {
    loop_.run_sync([&] {
      if (conn_) {
        g_signal_handlers_disconnect_by_data(conn_, this);
        g_object_unref(conn_);
      }
      if (session_) g_object_unref(session_);
    });
  }

  // Connects; the error text (with the refusal's status) on failure.
  std::expected<void, std::string> connect(const std::string& url, const std::string& origin, const std::string& cookie,
                                           const std::string& secret) {
    std::promise<std::expected<void, std::string>> done;
    std::string offered = "lw-secret." + secret;
    const char* protocols[] = {"lorewell", offered.c_str(), nullptr};
    loop_.run_sync([&] {
      session_ = soup_session_new();
      msg_ = soup_message_new("GET", url.c_str());
      if (!cookie.empty())
        soup_message_headers_append(soup_message_get_request_headers(msg_), "Cookie", cookie.c_str());
      soup_session_websocket_connect_async(session_, msg_, origin.empty() ? nullptr : origin.c_str(),
                                           secret.empty() ? nullptr : const_cast<char**>(protocols), G_PRIORITY_DEFAULT,
                                           nullptr, &IpcClient::connected, new Pending{this, &done});
    });
    return done.get_future().get();
  }

  void close() {
    loop_.run_sync([&] { soup_websocket_connection_close(conn_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr); });
  }

  // One greeting's round trip.
  std::chrono::steady_clock::duration round_trip(std::int64_t id) {
    auto start = std::chrono::steady_clock::now();
    send({{"kind", "invoke"}, {"id", id}, {"cmd", "greet"}, {"args", {{"name", "x"}}}});
    inbox.wait_reply(id);
    return std::chrono::steady_clock::now() - start;
  }

  void send(const Json& message) {
    std::string text = json::dump(message);
    loop_.run_sync([&] { soup_websocket_connection_send_text(conn_, text.c_str()); });
  }

  testing::PageInbox inbox;

 private:
  struct Pending {
    IpcClient* self;
    std::promise<std::expected<void, std::string>>* done;
  };

  static void connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* error = nullptr;
    SoupWebsocketConnection* conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    guint status = soup_message_get_status(p->self->msg_);
    g_object_unref(p->self->msg_);
    if (!conn) {
      std::string text = fmt::format("{} ({})", error ? error->message : "failed", status);
      g_clear_error(&error);
      p->done->set_value(std::unexpected(text));
      return;
    }
    p->self->conn_ = conn;
    g_signal_connect(conn, "message", G_CALLBACK(&IpcClient::on_message), p->self);
    p->done->set_value({});
  }

  static void on_message(SoupWebsocketConnection*, gint, GBytes* bytes, gpointer self) {
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    static_cast<IpcClient*>(self)->inbox.receive(std::string(data, size));
  }

  testing::LoopThread& loop_;
  SoupSession* session_ = nullptr;
  SoupMessage* msg_ = nullptr;
  SoupWebsocketConnection* conn_ = nullptr;
};

class ServeGuards : public testing::ShellTest {
 protected:
  virtual ServeLimits limits() const { return {}; }
  void SetUp() override {
    ShellTest::SetUp();
    loop.run_sync([&] {
      server = std::make_unique<ServeServer>(*shell, limits());
      auto r = server->start();
      ASSERT_TRUE(r) << r.error().text();
    });
    origin = server->origin();
    host = fmt::format("Host: 127.0.0.1:{}", server->port());
  }
  void TearDown() override {
    loop.run_sync([&] { server.reset(); });
    ShellTest::TearDown();
  }
  // Fontconfig's caches, which drawing a PDF's viewing copy fills, would otherwise outlive the
  // tests as leaks.
  static void TearDownTestSuite() { FcFini(); }

  // Exchanges the launch token; returns the cookie ("lw_session_…=…") and keeps the page's secret,
  // which the answer hands to the tab's storage, never to an address.
  std::string login(const std::string& address = {}) {
    HttpAnswer a = http(address.empty() ? server->address() : address);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.count("location"), 0u);
    EXPECT_EQ(a.headers["cache-control"], "no-store");
    EXPECT_EQ(a.headers["content-security-policy"].rfind("default-src 'none'; script-src 'sha256-", 0), 0u);
    constexpr std::string_view mark = "data-secret=\"";
    std::size_t at = a.body.find(mark);
    secret = at == std::string::npos ? "" : a.body.substr(at + mark.size(), 64);
    EXPECT_EQ(secret.size(), 64u) << a.body;
    std::string set = a.headers["set-cookie"];
    EXPECT_NE(set.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
    return set.substr(0, set.find(';'));
  }

  std::string ws_url() const { return fmt::format("ws://127.0.0.1:{}/ipc", server->port()); }

  // The handshake of the command socket as a raw client writes it.
  std::string ipc_handshake(const std::string& cookie, const std::string& protocols,
                            const std::string& extra = "") const {
    return "GET /ipc HTTP/1.1\r\n" + host + "\r\nOrigin: " + origin + "\r\nCookie: " + cookie +
           "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: " +
           protocols + "\r\n" + extra + "\r\n";
  }

  std::unique_ptr<ServeServer> server;
  std::string origin;
  std::string host;
  std::string secret;
};

// A client frame (masked, as the protocol asks), of `claimed` length when that is given.
std::string client_frame(std::string_view payload, std::uint64_t claimed = 0) {
  std::uint64_t n = claimed ? claimed : payload.size();
  std::string f(1, '\x81');
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  const char mask[4] = {1, 2, 3, 4};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// The frames in what a server sent, after the handshake's head, with their opcodes when asked;
// `rest` keeps a cut frame.
std::vector<std::string> server_frames(std::string& rest, std::vector<int>* opcodes = nullptr) {
  std::vector<std::string> out;
  for (;;) {
    if (rest.size() < 2) return out;
    std::uint64_t n = static_cast<unsigned char>(rest[1]) & 0x7f;
    std::size_t head = 2;
    if (n == 126) {
      if (rest.size() < 4) return out;
      n = (static_cast<unsigned char>(rest[2]) << 8) | static_cast<unsigned char>(rest[3]);
      head = 4;
    } else if (n == 127) {
      if (rest.size() < 10) return out;
      n = 0;
      for (int i = 0; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(rest[2 + i]);
      head = 10;
    }
    if (rest.size() < head + n) return out;
    if (opcodes) opcodes->push_back(rest[0] & 0x0f);
    out.push_back(rest.substr(head, n));
    rest.erase(0, head + n);
  }
}

// The resident memory of this process (the server runs in it), in MiB.
long resident_mib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

TEST_F(ServeGuards, AddressIsLoopbackWithAToken) {
  EXPECT_EQ(server->address().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(server->token().size(), 64u);
  EXPECT_NE(server->port(), 0);
}

TEST_F(ServeGuards, RequestsNeedTheRightHostAndASession) {
  // The token is not consumed by a request that fails the host check.
  EXPECT_EQ(http(server->address(), {"Host: evil.example"}).status, 403);
  std::string cookie = login();
  std::string other_token = origin + "/?token=" + std::string(64, '0');
  struct {
    std::string url;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {server->address(), {}, 403},                                     // the token works once
      {other_token, {}, 403},                                           // a wrong token
      {origin + "/", {}, 403},                                          // no session
      {origin + "/", {"Cookie: lw_session=forged"}, 403},               // an unknown session
      {origin + "/", {"Cookie: " + cookie, "Host: 127.0.0.1:1"}, 403},  // another port
      {origin + "/", {"Cookie: " + cookie, "Host: attacker.example:80"}, 403},
      {origin + "/", {"Cookie: " + cookie}, 200},
      {origin + "/notes/3", {"Cookie: other=1; " + cookie}, 200},
      {origin + "/", {"Cookie: " + cookie, fmt::format("Host: localhost:{}", server->port())}, 200},
  };
  for (const auto& c : cases) {
    HttpAnswer a = http(c.url, c.headers);
    EXPECT_EQ(a.status, c.status) << c.url << " " << (c.headers.empty() ? "" : c.headers.front());
    // Every answer forbids framing and names no server program.
    EXPECT_EQ(a.headers["x-frame-options"], "DENY") << c.url;
    EXPECT_EQ(a.headers.count("server"), 0u) << a.headers["server"];
    if (c.status == 200) {
      EXPECT_EQ(a.headers["content-type"], "text/html");
      EXPECT_FALSE(a.headers["content-security-policy"].empty());
    }
  }
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}, "POST").status, 405);
  // An absolute-form target must name this server too.
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}, "GET", "http://attacker.example/").status, 403);
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}, "GET", "http://127.0.0.1:1/").status, 403);
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}, "GET", (origin + "/notes/1").c_str()).status, 200);
}

TEST_F(ServeGuards, RefusedBrowsersGetAPageSayingWhatToDo) {
  login();
  struct {
    std::string url;
    const char* says;
  } cases[] = {{server->address(), "已经用过"}, {origin + "/", "请先打开启动地址"}};
  for (const auto& c : cases) {
    HttpAnswer a = http(c.url);
    EXPECT_EQ(a.status, 403) << c.url;
    EXPECT_EQ(a.headers["content-type"].rfind("text/html", 0), 0u) << c.url;
    EXPECT_NE(a.body.find(c.says), std::string::npos) << a.body;
    // The command that starts serve mode for this program (from a build folder, make's).
    EXPECT_NE(a.body.find("<code>" + serve_command(running_executable()) + "</code>"), std::string::npos) << a.body;
  }
}

// Requests an HTTP library would not send: each is refused.
TEST_F(ServeGuards, RepeatedHostOrOriginHeadersAreRefused) {
  std::string cookie = login();
  const std::string host = fmt::format("127.0.0.1:{}", server->port());
  std::string requests[] = {
      "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: attacker.example\r\nCookie: " + cookie + "\r\n\r\n",
      "GET /ipc HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
          "\r\nOrigin: http://attacker.example\r\n"
          "Cookie: " +
          cookie +
          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
      "GET http://attacker.example/ HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n",
  };
  for (const auto& r : requests) {
    RawClient client(server->port());
    ASSERT_TRUE(client.send(r));
    std::string status = status_line(client.read_head());
    EXPECT_TRUE(status == "HTTP/1.1 400 Bad Request" || status == "HTTP/1.1 403 Forbidden") << r << "\n" << status;
  }
}

// The page is on the same machine: frames stay uncompressed even when the browser offers compression.
TEST_F(ServeGuards, CommandSocketDeclinesCompression) {
  std::string cookie = login();
  RawClient client(server->port());
  ASSERT_TRUE(client.send(ipc_handshake(cookie, "lorewell, lw-secret." + secret,
                                        "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n")));
  std::string response = client.response();
  EXPECT_EQ(status_line(response), "HTTP/1.1 101 Switching Protocols") << response;
  std::string head = response.substr(0, response.find("\r\n\r\n"));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(head.find("sec-websocket-extensions"), std::string::npos) << response;
  // The secret is not sent back: the handshake names the protocol alone.
  EXPECT_NE(head.find("\r\nsec-websocket-protocol: lorewell"), std::string::npos) << response;
  EXPECT_EQ(head.find(secret), std::string::npos) << response;
}

// No path takes a body, and a request for another host gets nothing: either is refused as soon as
// the headers are in, without reading the body, and the connection closed.
TEST_F(ServeGuards, BodiesAndWrongHostsAreRefusedBeforeTheBodyIsRead) {
  std::string cookie = login();
  const std::string host = fmt::format("127.0.0.1:{}", server->port());
  struct {
    std::string head;
    std::string status;
  } cases[] = {
      {"POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 500000000\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"GET / HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\nContent-Length: 500000000\r\n\r\n",
       "HTTP/1.1 413 Content Too Large"},
      {"PUT /asset/x HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      // What a page of a rebound name sends.
      {"POST / HTTP/1.1\r\nHost: evil\r\nCookie: " + cookie + "\r\nContent-Length: 500000000\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"PUT / HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host + "\r\nContent-Length: 700000000\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: evil\r\nCookie: " + cookie + "\r\n\r\n", "HTTP/1.1 403 Forbidden"},
  };
  const long before = resident_mib();
  for (const auto& c : cases) {
    RawClient client(server->port());
    ASSERT_TRUE(client.send(c.head + std::string(64 * 1024, 'x')));  // a first part of the body, the rest never comes
    std::string response = client.read_head();
    EXPECT_EQ(status_line(response), c.status) << c.head;
    EXPECT_NE(response.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << response;
    EXPECT_TRUE(client.closed_within(std::chrono::seconds(5))) << c.head;
  }
  // A body that keeps coming finds the connection closed: the server read no more than the
  // socket buffers hold.
  RawClient pusher(server->port());
  pusher.send_timeout(std::chrono::seconds(2));
  ASSERT_TRUE(pusher.send("POST / HTTP/1.1\r\nHost: evil\r\nContent-Length: 500000000\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string block(1 << 20, 'x');
  std::size_t pushed = 0;
  while (pushed < 300u * block.size() && pusher.send(block)) pushed += block.size();
  EXPECT_LT(pushed, 64u * block.size());
  EXPECT_LT(resident_mib() - before, 64) << "MiB more than before";
  // The server goes on serving.
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}).status, 200);
}

// A later launch gets an address of its own; each address works once.
TEST_F(ServeGuards, LaterLaunchesGetFreshOneTimeAddresses) {
  std::string later = server->new_address();
  EXPECT_NE(later, server->address());
  EXPECT_EQ(later.rfind(origin + "/?token=", 0), 0u);
  EXPECT_EQ(http(later).status, 200);
  EXPECT_EQ(http(later).status, 403);
  login();  // the first address is still unused
  EXPECT_EQ(http(server->address()).status, 403);
}

// The page's policy names the origin the browser used, the command socket and the asset frames.
TEST_F(ServeGuards, ThePolicyNamesThisServer) {
  std::string cookie = "Cookie: " + login();
  for (std::string host : {fmt::format("127.0.0.1:{}", server->port()), fmt::format("localhost:{}", server->port())}) {
    HttpAnswer a = http(origin + "/", {cookie, "Host: " + host});
    ASSERT_EQ(a.status, 200);
    const std::string& policy = a.headers["content-security-policy"];
    EXPECT_NE(policy.find("connect-src 'self' ws://" + host + "/ipc;"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-src http://" + host + "/asset/"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("https://*"), std::string::npos) << policy;
  }
}

TEST_F(ServeGuards, AssetsThroughTheServer) {
  std::string cookie = "Cookie: " + login();
  std::filesystem::create_directories(dir / "pdfs");
  std::ofstream(dir / "pdfs" / "a b.txt") << "hello asset";
  std::ofstream(dir / "pdfs" / "A.txt") << "plain A";
  std::ofstream(dir / "pdfs" / "%41.txt") << "escaped A";
  std::string url = origin + asset_url(dir / "pdfs" / "a b.txt");
  HttpAnswer whole = http(url, {cookie});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "hello asset");
  EXPECT_EQ(whole.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(whole.headers["x-frame-options"], "SAMEORIGIN");  // the page's own PDF frame
  EXPECT_EQ(whole.headers["content-security-policy"], "sandbox; default-src 'none'");
  EXPECT_EQ(whole.headers["content-type"], "application/octet-stream");
  HttpAnswer part = http(url, {cookie, "Range: bytes=6-"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "asset");
  EXPECT_EQ(part.headers["content-range"], "bytes 6-10/11");
  // Ranges refused are not applied afterwards: the file comes once.
  std::string many = "Range: bytes=0-0";
  for (int i = 1; i < 1000; ++i) many += ",0-10";
  HttpAnswer refused_ranges = http(url, {cookie, many});
  EXPECT_EQ(refused_ranges.status, 200);
  EXPECT_EQ(refused_ranges.body, "hello asset");
  // The path is decoded once: "%2541" names "%41.txt".
  EXPECT_EQ(http(origin + asset_url(dir / "pdfs" / "%41.txt"), {cookie}).body, "escaped A");
  EXPECT_EQ(http(origin + "/asset/" + asset_url(dir / "pdfs").substr(7) + "%2F%2541.txt", {cookie}).body, "escaped A");
  EXPECT_EQ(http(origin + asset_url("/etc/hostname"), {cookie}).status, 403);
  EXPECT_EQ(http(origin + asset_url(dir / "app.db"), {cookie}).status, 403);
  EXPECT_EQ(http(origin + asset_url(dir / "pdfs" / "none.png"), {cookie}).status, 404);
  EXPECT_EQ(http(url).status, 403);  // no session
}

// A PDF comes as its copy without scripts, answered off the main loop, with ranges as for any
// file; one that cannot be drawn is refused, never sent as it is.
TEST_F(ServeGuards, PdfsComeWithoutTheirScripts) {
  std::string cookie = "Cookie: " + login();
  std::filesystem::create_directories(dir / "pdfs");
  std::filesystem::copy_file(kPdfFixtures / "scripted.pdf", dir / "pdfs" / "7.pdf");
  const std::string url = origin + asset_url(dir / "pdfs" / "7.pdf");
  HttpAnswer whole = http(url, {cookie});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-type"], "application/pdf");
  EXPECT_EQ(whole.headers["x-frame-options"], "SAMEORIGIN");
  EXPECT_EQ(whole.headers["cache-control"], "no-store");
  EXPECT_TRUE(whole.body.starts_with("%PDF-"));
  for (const char* marker : {"/JavaScript", "/JS", "/AA", "/OpenAction"})
    EXPECT_EQ(whole.body.find(marker), std::string::npos) << marker;
  HttpAnswer head = http(url, {cookie}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(whole.body.size()));
  HttpAnswer part = http(url, {cookie, "Range: bytes=-6"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.body.substr(whole.body.size() - 6));

  std::ofstream(dir / "pdfs" / "8.pdf") << "%PDF-1.4 <script>app.alert(1)</script>";
  HttpAnswer broken = http(origin + asset_url(dir / "pdfs" / "8.pdf"), {cookie});
  EXPECT_EQ(broken.status, 422);
  EXPECT_TRUE(broken.body.starts_with("无法显示此 PDF: ")) << broken.body;
  EXPECT_EQ(broken.body.find("app.alert"), std::string::npos);
  EXPECT_EQ(http(url, {cookie}).body, whole.body);  // the kept copy
}

// The page's files come one after another over the same few connections.
TEST_F(ServeGuards, AConnectionServesRequestAfterRequest) {
  std::string cookie = "Cookie: " + login();
  RawClient client(server->port());
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send(fmt::format("GET / HTTP/1.1\r\n{}\r\n{}\r\n\r\n", host, cookie)));
    std::string response = client.response();
    EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK") << i;
    EXPECT_NE(response.find("</html>"), std::string::npos) << i;
  }
  EXPECT_FALSE(client.closed_within(std::chrono::milliseconds(100)));
}

// The same server with short waits and few connections.
class ServeLimitsTest : public ServeGuards {
 protected:
  ServeLimits limits() const override {
    ServeLimits l;
    l.max_connections = 4;
    l.pre_session_lifetime = std::chrono::milliseconds(400);
    l.idle_with_session = std::chrono::milliseconds(400);
    l.accept_retry = std::chrono::milliseconds(50);
    return l;
  }
  std::size_t open_connections() {
    std::size_t n = 0;
    loop.run_sync([&] { n = server->connection_count(); });
    return n;
  }
};

TEST_F(ServeLimitsTest, IdleAndSlowConnectionsAreClosed) {
  RawClient silent(server->port());
  RawClient slow(server->port());
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1"));  // the headers never end
  EXPECT_TRUE(silent.closed_within(std::chrono::seconds(10)));
  EXPECT_TRUE(slow.closed_within(std::chrono::seconds(10)));
  EXPECT_EQ(http(server->address()).status, 200);  // the server goes on
}

// Few connections without a session, each living long: only the cap closes one.
class ServeCapTest : public ServeLimitsTest {
 protected:
  ServeLimits limits() const override {
    ServeLimits l;
    l.max_connections = 4;
    l.pre_session_lifetime = std::chrono::minutes(10);
    return l;
  }
};

// Connections without a session cannot hold the door: a new one closes the oldest, and a
// connection that showed a session no longer counts.
TEST_F(ServeCapTest, ANewConnectionClosesTheOldestWaitingOne) {
  std::string cookie = "Cookie: " + login();
  RawClient with_session(server->port());
  ASSERT_TRUE(with_session.send(fmt::format("GET / HTTP/1.1\r\n{}\r\n{}\r\n\r\n", host, cookie)));
  EXPECT_EQ(status_line(with_session.response()), "HTTP/1.1 200 OK");
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawClient>(server->port()));
    for (int j = 0; j < 6000 && open_connections() < static_cast<std::size_t>(i + 2); ++j)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  RawClient newest(server->port());
  EXPECT_TRUE(held.front()->closed_within(std::chrono::seconds(60)));
  ASSERT_TRUE(newest.send("GET /?token=" + server->new_address().substr(origin.size() + 8) + " HTTP/1.1\r\n" + host +
                          "\r\n\r\n"));
  EXPECT_EQ(status_line(newest.response()), "HTTP/1.1 200 OK");
  ASSERT_TRUE(with_session.send(fmt::format("GET / HTTP/1.1\r\n{}\r\n{}\r\n\r\n", host, cookie)));
  EXPECT_EQ(status_line(with_session.response()), "HTTP/1.1 200 OK");
}

// Connections that send request after request and never read the answers end with their
// lifetime, and the page loads meanwhile.
TEST_F(ServeGuards, UnreadPipelinedConnectionsDoNotLockThePageOut) {
  std::string cookie = "Cookie: " + login();
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += "GET / HTTP/1.1\r\n" + host + "\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 64; ++i) {
    flood.push_back(std::make_unique<RawClient>(server->port()));
    flood.back()->send_timeout(std::chrono::milliseconds(100));
    flood.back()->send(burst);
  }
  for (int i = 0; i < 3; ++i) {
    HttpAnswer page = http(origin + "/", {cookie});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("</html>"), std::string::npos);
  }
  // Each flooding connection is closed within its lifetime, answers unread.
  for (auto& c : flood) EXPECT_TRUE(c->closed_within(std::chrono::seconds(10)));
}

// A command socket is a connection that stays: an idle one outlives the idle limits.
TEST_F(ServeLimitsTest, AQuietCommandSocketStaysOpen) {
  std::string cookie = login();
  IpcClient client(loop);
  auto c = client.connect(ws_url(), origin, cookie, secret);
  ASSERT_TRUE(c) << c.error();
  client.send({{"kind", "hello"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  client.send({{"kind", "invoke"}, {"id", 1}, {"cmd", "greet"}, {"args", {{"name", "later"}}}});
  EXPECT_EQ(client.inbox.wait_reply(1)["value"], "Hello, later! 这是来自后端的问候!");
}

// A full descriptor table makes accepting fail for a while; the server goes on accepting after.
TEST_F(ServeLimitsTest, AcceptingResumesAfterTheDescriptorsRanOut) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename()));
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  RawClient waiting;  // its descriptor is taken before the table is full
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  ASSERT_TRUE(waiting.connect_to(server->port()));  // the kernel completes it; accepting it fails
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The limit goes back up before the descriptors come free: freed one by one, a retry between
  // two closes would accept with the only free one, find none left to check the peer's owner
  // with, and drop the connection as it must in doubt.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : fillers) ::close(fd);
  const std::string host = fmt::format("127.0.0.1:{}", server->port());
  ASSERT_TRUE(waiting.send("GET /?token=" + server->token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  EXPECT_EQ(status_line(waiting.read_head()), "HTTP/1.1 200 OK");
  EXPECT_EQ(http(origin + "/").status, 403);  // and new connections are taken
}

// A command socket over a raw connection, logged in with the secret.
class RawIpc {
 public:
  RawIpc(std::uint16_t port, const std::string& handshake) {
    client.connect_to(port);
    client.send(handshake);
    head = client.read_head();
    std::size_t end = head.find("\r\n\r\n");
    open = status_line(head) == "HTTP/1.1 101 Switching Protocols";
    if (end != std::string::npos) rest = head.substr(end + 4);
  }
  void send(const Json& m) { client.send(client_frame(json::dump(m))); }
  // The frames that arrive until `count` are in or nothing comes for `wait`.
  std::vector<std::string> frames(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::vector<std::string> out = server_frames(rest);
    auto quiet_since = std::chrono::steady_clock::now();
    while (out.size() < count) {
      std::string more = client.read(std::chrono::milliseconds(100));
      if (more.empty()) {
        if (client.closed() || std::chrono::steady_clock::now() - quiet_since >= wait) break;
        continue;
      }
      quiet_since = std::chrono::steady_clock::now();
      rest += more;
      for (auto& f : server_frames(rest)) out.push_back(std::move(f));
    }
    return out;
  }

  struct Close {
    int code;
    std::string reason;
  };
  // The close frame the server sent, reading until it ends the connection or nothing comes for
  // `wait`; none if it sent none.
  std::optional<Close> close_frame(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    for (;;) {
      std::vector<int> opcodes;
      auto frames = server_frames(rest, &opcodes);
      for (std::size_t i = 0; i < frames.size(); ++i) {
        if (opcodes[i] != 0x8 || frames[i].size() < 2) continue;
        int code = (static_cast<unsigned char>(frames[i][0]) << 8) | static_cast<unsigned char>(frames[i][1]);
        return Close{code, frames[i].substr(2)};
      }
      std::string more = client.read(wait);
      if (more.empty()) return std::nullopt;
      rest += more;
    }
  }

  RawClient client;
  std::string head;
  std::string rest;
  bool open = false;
};

// The cookie alone opens nothing (any server on 127.0.0.1 receives it): the socket also needs
// the exact origin and the secret only the page holds.
TEST_F(ServeGuards, IpcChecksOriginSessionAndSecret) {
  std::string cookie = login();
  std::string ws = ws_url();
  struct {
    std::string origin;
    std::string cookie;
    std::string secret;
  } refused[] = {
      {"http://evil.example", cookie, secret},
      {"", cookie, secret},
      {origin, "", secret},
      {origin, "lw_session=forged", secret},
      {"http://127.0.0.1:1", cookie, secret},
      {fmt::format("http://localhost:{}", server->port()), cookie, secret},  // not the origin the page came from
      {origin, cookie, ""},                                                  // a stolen cookie, a forged Origin
      {origin, cookie, std::string(64, '0')},
      {origin, cookie, secret.substr(1)},
      {origin, cookie, secret.substr(0, 63)},
      {origin, cookie, secret.substr(0, 1)},
      {origin, cookie, secret + "0"},
  };
  for (const auto& r : refused) {
    IpcClient client(loop);
    auto c = client.connect(ws, r.origin, r.cookie, r.secret);
    ASSERT_FALSE(c) << r.origin << " " << r.cookie << " " << r.secret;
    EXPECT_NE(c.error().find("(403)"), std::string::npos) << c.error();
  }
  // An offered secret of nothing at all.
  RawIpc empty(server->port(), ipc_handshake(cookie, "lorewell, lw-secret."));
  EXPECT_FALSE(empty.open);
  EXPECT_EQ(status_line(empty.head), "HTTP/1.1 403 Forbidden");

  IpcClient client(loop);
  auto c = client.connect(ws, origin, cookie, secret);
  ASSERT_TRUE(c) << c.error();
  client.send({{"kind", "hello"}});
  client.send({{"kind", "invoke"}, {"id", 1}, {"cmd", "greet"}, {"args", {{"name", "ws"}}}});
  EXPECT_EQ(client.inbox.wait_reply(1)["value"], "Hello, ws! 这是来自后端的问候!");
  client.send({{"kind", "invoke"}, {"id", 2}, {"cmd", "plugin:window|set_title"}, {"args", {{"value", "x"}}}});
  Json refusal = client.inbox.wait_reply(2);
  EXPECT_EQ(refusal["ok"], false);
  EXPECT_EQ(refusal["value"], "Command plugin:window|set_title not allowed by ACL");
  // A back-end event reaches the listener over the socket.
  client.send({{"kind", "invoke"},
               {"id", 3},
               {"cmd", "plugin:event|listen"},
               {"args", {{"event", "task:reminder"}, {"handler", 9}}}});
  client.inbox.wait_reply(3);
  shell->emit("task:reminder", {{"id", 1}});
  Json event = client.inbox.wait_for([](const Json& m) { return m.value("kind", "") == "event"; });
  EXPECT_EQ(event["id"], 9);
  EXPECT_EQ(event["payload"], Json({{"id", 1}}));
}

// Another user's program is closed as it connects: no answer, no token taken.
TEST_F(ServeGuards, AnotherUsersProgramGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  const std::string request = "GET /?token=" + server->token() + " HTTP/1.1\r\n" + host + "\r\n\r\n";
  const std::uint16_t port = server->port();
  testing::run_unprivileged([&] {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(request);
    EXPECT_EQ(client.read(), "");
    EXPECT_TRUE(client.closed_within(std::chrono::milliseconds(0)));
  });
  login();  // the address is still this user's
}

// A connection whose owner cannot be told is closed the same way. The client sends its request
// and ends its stream while the loop is held, so that when it is accepted its end is no longer an
// established connection the socket tables name.
TEST_F(ServeGuards, AConnectionOfNoKnownOwnerGetsNothing) {
  const std::string request = "GET /?token=" + server->token() + " HTTP/1.1\r\n" + host + "\r\n\r\n";
  std::unique_ptr<RawClient> client;
  loop.run_sync([&] {
    client = std::make_unique<RawClient>(server->port());
    client->send(request);
    client->end_sending();
  });
  ASSERT_TRUE(client->connected());
  EXPECT_EQ(client->read(std::chrono::seconds(30)), "");
  EXPECT_TRUE(client->closed_within(std::chrono::milliseconds(0)));
  login();  // the token was not taken
}

// Holds the thread that logs a line starting with `start` until released, and tells which one it was.
class HoldingSink : public log::Sink {
 public:
  explicit HoldingSink(std::string start) : start_(std::move(start)) {}
  void write(const log::Record& record) override {
    if (!record.message.starts_with(start_)) return;
    std::unique_lock lock(mutex_);
    holding_ = std::this_thread::get_id();
    cv_.notify_all();
    // Bounded, so that a held loop thread cannot hang the test.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
  }
  std::optional<std::thread::id> wait_held() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return holding_.has_value(); });
    return holding_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  const std::string start_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::thread::id> holding_;
  bool released_ = false;
};

// Whether one of the frames is the reply to `id`.
bool has_reply(const std::vector<std::string>& frames, std::int64_t id) {
  for (const auto& f : frames) {
    auto m = json::parse(f);
    if (m && m->is_object() && m->value("kind", "") == "reply" && m->value("id", std::int64_t{-1}) == id) return true;
  }
  return false;
}

// Two connections of this user from the same port number on different loopback addresses are
// two connections: a refusal on one leaves the other's command socket alone.
TEST_F(ServeGuards, ARefusalGoesOnlyToTheRefusedConnection) {
  std::string cookie = login();
  RawIpc mine(server->port(), ipc_handshake(cookie, "lorewell, lw-secret." + secret));
  ASSERT_TRUE(mine.open);
  mine.send({{"kind", "hello"}});
  RawClient twin;
  ASSERT_TRUE(twin.bind_to(2, mine.client.local_port()));
  ASSERT_TRUE(twin.connect_to(server->port()));
  ASSERT_TRUE(twin.send("GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n"));
  EXPECT_EQ(status_line(twin.read_head()), "HTTP/1.1 403 Forbidden");
  mine.send({{"kind", "invoke"}, {"id", 1}, {"cmd", "greet"}, {"args", {{"name", "x"}}}});
  EXPECT_TRUE(has_reply(mine.frames(1), 1));
  EXPECT_FALSE(mine.client.closed_within(std::chrono::milliseconds(100)));
}

// Another account of the machine as an attacker: it reads the launch address off the browser's
// command line, has the cookie the browser sent to its own page on 127.0.0.1 and the secret from
// the browser's files, binds another loopback address to the port of one of this user's open
// connections, and fills the kernel's socket table. It gets not a byte, and this user's command
// socket neither closes nor stops answering.
class ServeAgainstAnotherUser : public ServeGuards {
 protected:
  void SetUp() override {
    ServeGuards::SetUp();
    if (!other.ready()) {
      std::fprintf(stderr, "NOTE: the attacks of a second local user are not run: %s\n", other.why().c_str());
      GTEST_SKIP() << other.why();
    }
  }
  testing::SecondUser other;
};

TEST_F(ServeAgainstAnotherUser, BorrowedPortsCookiesAndSecretsGetNothing) {
  std::string cookie = login();
  RawIpc mine(server->port(), ipc_handshake(cookie, "lorewell, lw-secret." + secret));
  ASSERT_TRUE(mine.open);
  mine.send({{"kind", "hello"}});
  std::filesystem::create_directories(dir / "pdfs");
  std::filesystem::copy_file(kPdfFixtures / "hello.pdf", dir / "pdfs" / "1.pdf");
  const std::string address = server->new_address();
  const std::string token = address.substr(address.find("token="));
  struct Attack {
    const char* what;
    std::string request;
  } attacks[] = {
      {"redeems the launch address", "GET /?" + token + " HTTP/1.1\r\n" + host + "\r\n\r\n"},
      {"reads an imported PDF with the cookie",
       "GET " + asset_url(dir / "pdfs" / "1.pdf") + " HTTP/1.1\r\n" + host + "\r\nCookie: " + cookie + "\r\n\r\n"},
      {"opens the command socket with the cookie and the secret",
       ipc_handshake(cookie, "lorewell, lw-secret." + secret)},
      {"is refused for its host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n"},
  };
  const std::uint16_t port = server->port();
  const std::uint16_t borrowed = mine.client.local_port();
  EXPECT_TRUE(other.run([&] {
    for (const auto& attack : attacks) {
      for (bool borrow : {true, false}) {
        RawClient client;
        if (borrow) {
          ASSERT_TRUE(client.bind_to(2, borrowed)) << attack.what;
        }
        ASSERT_TRUE(client.connect_to(port)) << attack.what;
        client.send(attack.request);
        EXPECT_EQ(client.read(), "") << attack.what << (borrow ? ", from a borrowed port" : "");
        EXPECT_TRUE(client.closed_within(std::chrono::milliseconds(0))) << attack.what;
      }
    }
  }));
  mine.send({{"kind", "invoke"}, {"id", 1}, {"cmd", "greet"}, {"args", {{"name", "x"}}}});
  EXPECT_TRUE(has_reply(mine.frames(1), 1)) << "this user's command socket was closed";
  HttpAnswer pdf = http(origin + asset_url(dir / "pdfs" / "1.pdf"), {"Cookie: " + cookie});
  EXPECT_EQ(pdf.status, 200);
  EXPECT_TRUE(pdf.body.starts_with("%PDF-"));
  EXPECT_EQ(http(address).status, 200) << "the address is still this user's";
}

// Thousands of the attacker's idle connections in the kernel's table and a stream of connections
// to the server: each is refused, and this user's page keeps answering meanwhile.
TEST_F(ServeAgainstAnotherUser, AFullSocketTableDoesNotHoldThePage) {
  std::string cookie = login();
  IpcClient mine(loop);
  ASSERT_TRUE(mine.connect(ws_url(), origin, cookie, secret));
  mine.send({{"kind", "hello"}});
  const std::uint16_t port = server->port();
  pid_t attacker = other.start([&] {
    constexpr int kIdle = 3000;
    constexpr int kKnocks = 60;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl((127u << 24) | 3);
    socklen_t len = sizeof own;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
    ASSERT_EQ(::listen(listener, 4096), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&own), &len);
    std::vector<int> held;
    for (int i = 0; i < kIdle; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&own), sizeof own), 0) << i;
      held.push_back(fd);
      held.push_back(::accept(listener, nullptr, nullptr));
    }
    for (int i = 0; i < kKnocks; ++i) {
      RawClient client(port);
      ASSERT_TRUE(client.connected());
      client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n");
      EXPECT_EQ(client.read(), "") << i;
    }
    for (int fd : held) ::close(fd);
  });
  ASSERT_GT(attacker, 0);
  std::int64_t id = 1;
  int status = 0;
  // The page is used while the attack goes on, and after.
  while (::waitpid(attacker, &status, WNOHANG) == 0) mine.round_trip(id++);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the attacker's run failed; status " << status;
  mine.round_trip(id);
}

// A frame over the limit is refused from its length alone; a large one within it is read off the
// loop, and another session's calls go on meanwhile.
TEST_F(ServeGuards, LargeFramesAreRefusedOrReadOffTheLoop) {
  std::string cookie = login();
  const std::string protocols = "lorewell, lw-secret." + secret;
  IpcClient other(loop);
  ASSERT_TRUE(other.connect(ws_url(), origin, cookie, secret));
  other.send({{"kind", "hello"}});

  RawIpc big(server->port(), ipc_handshake(cookie, protocols));
  ASSERT_TRUE(big.open);
  big.client.send_timeout(std::chrono::seconds(2));
  big.client.send(client_frame(std::string(1 << 20, 'x'), 100'000'000));
  // Its idle limit is far longer: only the length closes it.
  EXPECT_TRUE(big.client.closed_within(std::chrono::seconds(30))) << "refused from its length";
  other.round_trip(1);

  // A large call that cannot be read: the reader logs it, and is held there while the other
  // session makes a call. On the loop, the reader would hold that call up instead.
  auto held = std::make_shared<HoldingSink>("无法解析的页面调用 7");
  log::add_sink(held);
  struct Unhold {
    std::shared_ptr<HoldingSink> sink;
    ~Unhold() {
      sink->release();
      log::remove_sink(sink);
    }
  } unhold{held};
  std::thread::id loop_thread;
  loop.run_sync([&] { loop_thread = std::this_thread::get_id(); });
  RawIpc heavy(server->port(), ipc_handshake(cookie, protocols));
  ASSERT_TRUE(heavy.open);
  heavy.send({{"kind", "hello"}});
  std::string items;
  items.reserve(1 << 20);
  for (int i = 0; i < (1 << 19); ++i) items += "1,";
  std::string frame = R"({"kind":"invoke","id":7,"cmd":"greet","args":{"name":[)" + items + "}}";  // a comma too many
  auto sent = std::async(std::launch::async, [&] { return heavy.client.send(client_frame(frame)); });
  auto reader = held->wait_held();
  ASSERT_TRUE(reader) << "the frame was never read";
  EXPECT_NE(*reader, loop_thread);
  other.send({{"kind", "invoke"}, {"id", 2}, {"cmd", "greet"}, {"args", {{"name", "meanwhile"}}}});
  Json meanwhile = other.inbox.wait_reply(2);
  held->release();
  EXPECT_EQ(meanwhile["value"], "Hello, meanwhile! 这是来自后端的问候!");
  EXPECT_TRUE(sent.get());
  auto replies = heavy.frames(1, std::chrono::seconds(60));
  ASSERT_EQ(replies.size(), 1u);
  auto reply = json::parse(replies.front(), INT_MAX);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["id"], 7);
  EXPECT_EQ((*reply)["ok"], false);
}

// A greeting call padded to `size` bytes of text; the padding is an argument the call ignores.
std::string padded_call(std::int64_t id, std::size_t size) {
  std::string head = fmt::format(R"({{"kind":"invoke","id":{},"cmd":"greet","args":{{"name":"big","pad":")", id);
  const std::string tail = "\"}}";
  std::string text = head;
  text.append(size - head.size() - tail.size(), 'x');
  return text + tail;
}

// Waits until `done` holds on the loop thread (a minute at most).
template <class Check>
bool wait_on_loop(testing::LoopThread& loop, Check done) {
  for (int i = 0; i < 600; ++i) {
    bool ok = false;
    loop.run_sync([&] { ok = done(); });
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The frame bounds scaled down (a frame of 12 MiB against a quota of 32 MiB, a value bound of
// 100,000), so that the large frames cost the sanitizer build seconds, not minutes.
constexpr std::size_t kBigFrame = 12ull << 20;

class ServeFrameQuotaTest : public ServeGuards {
 protected:
  ServeLimits limits() const override {
    ServeLimits l;
    l.max_session_frames = 32ull << 20;
    l.max_frame_values = 100'000;
    return l;
  }
};

// Four sessions each sending a large frame: their bytes are read a turn at a time, so another
// session's calls are answered while those frames are still arriving; then each gets its answer.
TEST_F(ServeFrameQuotaTest, OtherSessionsAreAnsweredWhileLargeFramesArrive) {
  const std::string frame = client_frame(padded_call(1, kBigFrame));
  std::vector<std::unique_ptr<RawIpc>> senders;
  for (int i = 0; i < 4; ++i) {
    std::string cookie = login(server->new_address());
    senders.push_back(std::make_unique<RawIpc>(server->port(), ipc_handshake(cookie, "lorewell, lw-secret." + secret)));
    ASSERT_TRUE(senders.back()->open);
    senders.back()->send({{"kind", "hello"}});
  }
  IpcClient other(loop);
  ASSERT_TRUE(other.connect(ws_url(), origin, login(server->new_address()), secret));
  other.send({{"kind", "hello"}});
  std::vector<std::thread> threads;
  for (auto& s : senders) threads.emplace_back([&, ipc = s.get()] { EXPECT_TRUE(ipc->client.send(frame)); });
  ASSERT_TRUE(wait_on_loop(loop, [&] { return server->frame_bytes_peak() >= kBigFrame; }));
  other.round_trip(1);  // while the large frames arrive
  for (auto& t : threads) t.join();
  for (auto& s : senders) EXPECT_TRUE(has_reply(s->frames(1, std::chrono::seconds(120)), 1));
  other.round_trip(2);
  EXPECT_LE(server->frame_bytes_peak(), limits().max_session_frames);
}

// A session's frames are held to a quota over all its sockets: a frame announced past it closes
// its own socket with the reason, before its payload is read. Another session's frame of the same
// size is taken meanwhile, and the frames within the quota are answered once whole.
TEST_F(ServeFrameQuotaTest, EachSessionsFramesAreHeldToAQuota) {
  const std::string frame = client_frame(padded_call(1, kBigFrame));
  std::string cookie = login();
  const std::string protocols = "lorewell, lw-secret." + secret;
  std::vector<std::unique_ptr<RawIpc>> mine;
  for (int i = 0; i < 3; ++i) {
    mine.push_back(std::make_unique<RawIpc>(server->port(), ipc_handshake(cookie, protocols)));
    ASSERT_TRUE(mine.back()->open);
    mine.back()->send({{"kind", "hello"}});
  }
  // Two halves of frames: the session holds both frames' whole announced length.
  const std::string half = frame.substr(0, frame.size() / 2);
  ASSERT_TRUE(mine[0]->client.send(half));
  ASSERT_TRUE(mine[1]->client.send(half));
  ASSERT_TRUE(wait_on_loop(loop, [&] { return server->frame_bytes_peak() >= 2 * kBigFrame; }));
  ASSERT_TRUE(mine[2]->client.send(frame.substr(0, 1 << 20)));
  auto refused = mine[2]->close_frame();
  ASSERT_TRUE(refused) << "no close frame";
  EXPECT_EQ(refused->code, static_cast<int>(SOUP_WEBSOCKET_CLOSE_TOO_BIG));
  EXPECT_EQ(refused->reason, "frame quota exceeded");

  std::string other_cookie = login(server->new_address());
  RawIpc another(server->port(), ipc_handshake(other_cookie, "lorewell, lw-secret." + secret));
  ASSERT_TRUE(another.open);
  another.send({{"kind", "hello"}});
  ASSERT_TRUE(another.client.send(frame));
  EXPECT_TRUE(has_reply(another.frames(1, std::chrono::seconds(120)), 1));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(mine[i]->client.send(frame.substr(half.size())));
    EXPECT_TRUE(has_reply(mine[i]->frames(1, std::chrono::seconds(120)), 1)) << i;
  }
  EXPECT_LE(server->frame_bytes_peak(), limits().max_session_frames);
}

// Empty objects by the million would build a tree many times the frame's size: the frame's values
// are counted first, and its socket is closed with the reason; another session's calls go on.
TEST_F(ServeFrameQuotaTest, AFrameOfMillionsOfValuesIsSkippedUnparsed) {
  IpcClient other(loop);
  ASSERT_TRUE(other.connect(ws_url(), origin, login(), secret));
  other.send({{"kind", "hello"}});
  std::string cookie = login(server->new_address());
  RawIpc ipc(server->port(), ipc_handshake(cookie, "lorewell, lw-secret." + secret));
  ASSERT_TRUE(ipc.open);
  ipc.send({{"kind", "hello"}});
  std::string text = R"({"kind":"invoke","id":1,"cmd":"greet","args":{"name":[)";
  text.reserve(4u << 20);
  while (text.size() < (4u << 20)) text += "{},";
  text += "{}]}}";
  ASSERT_TRUE(ipc.client.send(client_frame(text)));
  ipc.send({{"kind", "invoke"}, {"id", 2}, {"cmd", "greet"}, {"args", {{"name", "after"}}}});
  // The frame is skipped unread, as an unreadable one is: no answer for it, and the socket goes on.
  std::vector<std::string> got;
  while (!has_reply(got, 2) && !ipc.client.closed()) {
    auto more = ipc.frames(1, std::chrono::seconds(120));
    if (more.empty()) break;
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_TRUE(has_reply(got, 2)) << "the socket did not go on";
  EXPECT_FALSE(has_reply(got, 1));
  other.round_trip(1);
}

// A range of a large file goes out in pieces read from the file: the server's memory stays low.
TEST_F(ServeGuards, ALargeRangeIsSentInPieces) {
  std::string cookie = "Cookie: " + login();
  std::filesystem::create_directories(dir / "pdfs");
  // Not a PDF: those are answered with their viewing copy.
  const std::filesystem::path big = dir / "pdfs" / "big.bin";
  const std::uint64_t size = 1536ull << 20;
  { std::ofstream(big).put('x'); }
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);  // sparse: no disk, no page cache
  struct Count {
    std::uint64_t bytes = 0;
    std::uint64_t next_sample = 0;
    long highest = 0;
  } count;
  const long before = resident_mib();
  CURL* c = curl_easy_init();
  std::string url = origin + asset_url(big);
  curl_slist* list = curl_slist_append(nullptr, cookie.c_str());
  list = curl_slist_append(list, "Range: bytes=0-");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void* data) {
        auto* count = static_cast<Count*>(data);
        count->bytes += s * n;
        if (count->bytes >= count->next_sample) {
          count->highest = std::max(count->highest, resident_mib());
          count->next_sample += 32 << 20;
        }
        return s * n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &count);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  EXPECT_EQ(status, 206);
  EXPECT_EQ(count.bytes, size);
  // Loose: freed pieces linger a while in the sanitizer's quarantine.
  EXPECT_LT(count.highest - before, 512) << "MiB more than before";
}

// Short-lived addresses and sessions: long enough for a login or a connection on a busy machine.
class ServeExpiryTest : public ServeGuards {
 protected:
  ServeLimits limits() const override {
    ServeLimits l;
    l.token_lifetime = std::chrono::seconds(3);
    l.session_grace = std::chrono::seconds(3);
    return l;
  }
};

// An address works for a short time; a session ends a short while after its last socket closed.
TEST_F(ServeExpiryTest, AddressesAndSessionsRunOut) {
  std::string later = server->new_address();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  // Expired, not used: the page says so, the second time too.
  for (const std::string& url : {server->address(), later, later}) {
    HttpAnswer a = http(url);
    EXPECT_EQ(a.status, 403);
    EXPECT_NE(a.body.find("这个地址已经过期"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(serve_command(running_executable())), std::string::npos) << a.body;
  }

  std::string unused = "Cookie: " + login(server->new_address());
  std::string cookie = login(server->new_address());
  IpcClient client(loop);
  ASSERT_TRUE(client.connect(ws_url(), origin, cookie, secret));
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(http(origin + "/", {unused}).status, 403) << "no socket came";
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}).status, 200) << "its socket is open";
  client.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}).status, 403);
  IpcClient again(loop);
  EXPECT_FALSE(again.connect(ws_url(), origin, cookie, secret));
}

// One browser, two tabs: the second tab's login must not take the place of the first's, whose
// pictures and files keep loading after the second tab's session has ended.
TEST_F(ServeExpiryTest, EachLoginKeepsItsOwnAccess) {
  CURL* jar = curl_easy_init();
  curl_easy_setopt(jar, CURLOPT_COOKIEFILE, "");  // the handle keeps its cookies, as a browser does
  std::string body;
  curl_easy_setopt(jar, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(jar, CURLOPT_WRITEDATA, &body);
  auto get = [&](const std::string& url) {
    body.clear();
    curl_easy_setopt(jar, CURLOPT_URL, url.c_str());
    EXPECT_EQ(curl_easy_perform(jar), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(jar, CURLINFO_RESPONSE_CODE, &status);
    return status;
  };
  auto cookies = [&] {
    curl_slist* list = nullptr;
    curl_easy_getinfo(jar, CURLINFO_COOKIELIST, &list);
    std::string header;
    for (curl_slist* l = list; l; l = l->next) {
      // Netscape lines: domain, flag, path, secure, expiry, name, value.
      std::vector<std::string> fields;
      std::string line = l->data;
      for (std::size_t at = 0; at != std::string::npos;) {
        std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
        at = tab == std::string::npos ? tab : tab + 1;
      }
      if (fields.size() >= 7) header += (header.empty() ? "" : "; ") + fields[5] + "=" + fields[6];
    }
    curl_slist_free_all(list);
    return header;
  };
  auto secret_of = [&] {
    std::size_t at = body.find("data-secret=\"");
    return at == std::string::npos ? std::string() : body.substr(at + 13, 64);
  };
  std::filesystem::create_directories(dir / "pdfs");
  std::filesystem::copy_file(kPdfFixtures / "hello.pdf", dir / "pdfs" / "1.pdf");
  const std::string pdf = origin + asset_url(dir / "pdfs" / "1.pdf");

  ASSERT_EQ(get(server->new_address()), 200);
  const std::string first_secret = secret_of();
  IpcClient first(loop);
  ASSERT_TRUE(first.connect(ws_url(), origin, cookies(), first_secret));
  ASSERT_EQ(get(server->new_address()), 200);
  {
    IpcClient second(loop);
    ASSERT_TRUE(second.connect(ws_url(), origin, cookies(), secret_of()));
    second.close();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the second session has ended
  EXPECT_EQ(get(pdf), 200);
  EXPECT_TRUE(body.starts_with("%PDF-"));
  EXPECT_EQ(get(origin + "/"), 200);
  first.send({{"kind", "hello"}});
  first.round_trip(1);
  // A reload of the first tab opens its socket again with its own secret.
  IpcClient reloaded(loop);
  EXPECT_TRUE(reloaded.connect(ws_url(), origin, cookies(), first_secret));
  curl_easy_cleanup(jar);
}

// A socket whose replies are not read: later replies wait, and its frames with them; nothing is
// lost or reordered, and other sessions go on.
class ServeBackpressureTest : public ServeGuards {
 protected:
  ServeLimits limits() const override {
    ServeLimits l;
    l.max_unsent = 64 * 1024;
    return l;
  }
};

TEST_F(ServeBackpressureTest, RepliesWaitForTheirReaderAndComeInOrder) {
  std::string cookie = login();
  RawIpc flood(server->port(), ipc_handshake(cookie, "lorewell, lw-secret." + secret));
  ASSERT_TRUE(flood.open);
  IpcClient other(loop);
  ASSERT_TRUE(other.connect(ws_url(), origin, cookie, secret));
  other.send({{"kind", "hello"}});
  constexpr int kCalls = 20'000;
  std::string frames = client_frame(R"({"kind":"hello"})");
  for (int i = 1; i <= kCalls; ++i)
    frames +=
        client_frame(json::dump(Json{{"kind", "invoke"}, {"id", i}, {"cmd", "greet"}, {"args", {{"name", "flood"}}}}));
  ASSERT_TRUE(flood.client.send(frames));
  other.round_trip(1);
  auto replies = flood.frames(kCalls, std::chrono::seconds(60));
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    auto reply = json::parse(replies[static_cast<std::size_t>(i)], INT_MAX);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["id"], i + 1);
  }
}

// A reader that never reads: the host hands it no more than the bound of unsent replies, takes
// its frames only up to the session's quota and queues its events only up to their bound; past
// either, its socket is closed with the reason. Another session goes on.
class ServeUnreadTest : public ServeGuards {
 protected:
  ServeLimits limits() const override {
    ServeLimits l;
    l.max_unsent = 64 * 1024;
    l.max_session_frames = 4 * 1024 * 1024;
    l.max_queued_replies = 1024 * 1024;
    return l;
  }
};

TEST_F(ServeUnreadTest, CallsPastTheQuotaCloseTheSocket) {
  IpcClient other(loop);
  ASSERT_TRUE(other.connect(ws_url(), origin, login(), secret));
  other.send({{"kind", "hello"}});
  std::string cookie = login(server->new_address());
  RawIpc flood(server->port(), ipc_handshake(cookie, "lorewell, lw-secret." + secret));
  ASSERT_TRUE(flood.open);
  flood.send({{"kind", "hello"}});
  std::string calls;
  for (int i = 1; i <= 1000; ++i)
    calls +=
        client_frame(json::dump(Json{{"kind", "invoke"}, {"id", i}, {"cmd", "greet"}, {"args", {{"name", "flood"}}}}));
  // Once refused, the host reads nothing more and the sends stop.
  flood.client.send_timeout(std::chrono::seconds(5));
  std::size_t sent = 0;
  while (sent < (64u << 20) && flood.client.send(calls)) sent += calls.size();
  ASSERT_LT(sent, 64u << 20) << "the host kept taking frames";
  other.round_trip(1);
  // Its close cannot reach a reader that does not read; the connection ends all the same.
  flood.rest += flood.client.read(std::chrono::seconds(30));
  EXPECT_TRUE(flood.client.closed()) << "the socket stayed open";
  EXPECT_LT(server_frames(flood.rest).size(), sent / calls.size() * 1000) << "every call was answered";
  EXPECT_LE(server->frame_bytes_peak(), limits().max_session_frames);
  other.round_trip(2);
}

TEST_F(ServeUnreadTest, EventsPastTheirBoundCloseTheSocket) {
  IpcClient other(loop);
  ASSERT_TRUE(other.connect(ws_url(), origin, login(), secret));
  other.send({{"kind", "hello"}});
  std::string cookie = login(server->new_address());
  RawIpc quiet(server->port(), ipc_handshake(cookie, "lorewell, lw-secret." + secret));
  ASSERT_TRUE(quiet.open);
  quiet.send({{"kind", "hello"}});
  quiet.send({{"kind", "invoke"},
              {"id", 1},
              {"cmd", "plugin:event|listen"},
              {"args", {{"event", "task:reminder"}, {"handler", 9}}}});
  ASSERT_TRUE(has_reply(quiet.frames(1), 1));
  // From here on it reads nothing: 8 MiB of events meet a bound of 64 KiB on their way and 1 MiB queued.
  const std::string filler(64 * 1024, 'x');
  for (int i = 0; i < 128; ++i) shell->emit("task:reminder", {{"id", i}, {"filler", filler}});
  other.round_trip(1);
  auto closed = quiet.close_frame(std::chrono::seconds(60));
  ASSERT_TRUE(closed) << "no close frame";
  EXPECT_EQ(closed->code, static_cast<int>(SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION));
  EXPECT_EQ(closed->reason, "replies not read");
  other.round_trip(2);
}

}  // namespace
}  // namespace lorewell::shell
