#include <gtest/gtest.h>

#include <curl/curl.h>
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
#include <thread>

#include "shell/core/asset_protocol.hpp"
#include "shell/serve/serve_host.hpp"
#include "shell_fixture.hpp"

namespace lorewell::shell {
namespace {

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
  bool send(std::string_view text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }
  // What arrives until the server closes the connection or `wait` passes without more.
  std::string read(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Whether the server closed the connection within `wait`.
  bool closed_within(std::chrono::milliseconds wait) {
    read(wait);
    return closed_;
  }

 private:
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
  std::expected<void, std::string> connect(const std::string& url, const std::string& origin, const std::string& cookie) {
    std::promise<std::expected<void, std::string>> done;
    loop_.run_sync([&] {
      session_ = soup_session_new();
      msg_ = soup_message_new("GET", url.c_str());
      if (!cookie.empty())
        soup_message_headers_append(soup_message_get_request_headers(msg_), "Cookie", cookie.c_str());
      soup_session_websocket_connect_async(session_, msg_, origin.empty() ? nullptr : origin.c_str(), nullptr,
                                           G_PRIORITY_DEFAULT, nullptr, &IpcClient::connected, new Pending{this, &done});
    });
    return done.get_future().get();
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
      ASSERT_TRUE(r) << r.error();
    });
    origin = server->origin();
    host = fmt::format("Host: 127.0.0.1:{}", server->port());
  }
  void TearDown() override {
    loop.run_sync([&] { server.reset(); });
    ShellTest::TearDown();
  }

  // Exchanges the launch token; returns the "Cookie: …" header value.
  std::string login() {
    HttpAnswer a = http(server->address());
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers["location"], "/");
    std::string set = a.headers["set-cookie"];
    EXPECT_NE(set.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
    return set.substr(0, set.find(';'));
  }

  std::unique_ptr<ServeServer> server;
  std::string origin;
  std::string host;
};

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
      {server->address(), {}, 403},                                  // the token works once
      {other_token, {}, 403},                                        // a wrong token
      {origin + "/", {}, 403},                                       // no session
      {origin + "/", {"Cookie: lw_session=forged"}, 403},            // an unknown session
      {origin + "/", {"Cookie: " + cookie, "Host: 127.0.0.1:1"}, 403},  // another port
      {origin + "/", {"Cookie: " + cookie, "Host: attacker.example:80"}, 403},
      {origin + "/", {"Cookie: " + cookie}, 200},
      {origin + "/notes/3", {"Cookie: other=1; " + cookie}, 200},
      {origin + "/", {"Cookie: " + cookie, fmt::format("Host: localhost:{}", server->port())}, 200},
  };
  for (const auto& c : cases) {
    HttpAnswer a = http(c.url, c.headers);
    EXPECT_EQ(a.status, c.status) << c.url << " " << (c.headers.empty() ? "" : c.headers.front());
    if (c.status == 200) {
      EXPECT_EQ(a.headers["content-type"], "text/html");
      EXPECT_FALSE(a.headers["content-security-policy"].empty());
    }
  }
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}, "POST").status, 405);
  // An absolute-form target must name this server too.
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}, "GET", "http://attacker.example/").status, 403);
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
    EXPECT_NE(a.body.find("lorewell --serve"), std::string::npos) << a.body;
  }
}

// Requests an HTTP library would not send: each is refused.
TEST_F(ServeGuards, RepeatedHostOrOriginHeadersAreRefused) {
  std::string cookie = login();
  const std::string host = fmt::format("127.0.0.1:{}", server->port());
  std::string requests[] = {
      "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: attacker.example\r\nCookie: " + cookie + "\r\n\r\n",
      "GET /ipc HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin + "\r\nOrigin: http://attacker.example\r\n"
          "Cookie: " + cookie + "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
      "GET http://attacker.example/ HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n",
  };
  for (const auto& r : requests) {
    RawClient client(server->port());
    ASSERT_TRUE(client.send(r));
    std::string status = status_line(client.read());
    EXPECT_TRUE(status == "HTTP/1.1 400 Bad Request" || status == "HTTP/1.1 403 Forbidden") << r << "\n" << status;
  }
}

// The page is on the same machine: frames stay uncompressed even when the browser offers compression.
TEST_F(ServeGuards, CommandSocketDeclinesCompression) {
  std::string cookie = login();
  const std::string host = fmt::format("127.0.0.1:{}", server->port());
  RawClient client(server->port());
  ASSERT_TRUE(client.send("GET /ipc HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin + "\r\nCookie: " + cookie +
                          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n"));
  std::string response = client.read(std::chrono::milliseconds(500));
  EXPECT_EQ(status_line(response), "HTTP/1.1 101 Switching Protocols") << response;
  std::string head = response.substr(0, response.find("\r\n\r\n"));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(head.find("sec-websocket-extensions"), std::string::npos) << response;
}

// No path takes a body: it is refused as soon as the headers are in, without reading it.
TEST_F(ServeGuards, BodiesAreRefusedBeforeTheyAreRead) {
  std::string cookie = login();
  const std::string host = fmt::format("127.0.0.1:{}", server->port());
  struct {
    std::string head;
    std::string status;
  } cases[] = {
      {"POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 500000000\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"GET / HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\nContent-Length: 500000000\r\n\r\n",
       "HTTP/1.1 413 Content Too Large"},
      {"PUT /asset/x HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
  };
  for (const auto& c : cases) {
    RawClient client(server->port());
    ASSERT_TRUE(client.send(c.head + std::string(64 * 1024, 'x')));  // a first part of the body, the rest never comes
    std::string response = client.read();
    EXPECT_EQ(status_line(response), c.status) << c.head;
    EXPECT_TRUE(client.closed_within(std::chrono::seconds(5))) << c.head;
  }
  // The server goes on serving.
  EXPECT_EQ(http(origin + "/", {"Cookie: " + cookie}).status, 200);
}

// A later launch gets an address of its own; each address works once.
TEST_F(ServeGuards, LaterLaunchesGetFreshOneTimeAddresses) {
  std::string later = server->new_address();
  EXPECT_NE(later, server->address());
  EXPECT_EQ(later.rfind(origin + "/?token=", 0), 0u);
  EXPECT_EQ(http(later).status, 303);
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

// The page's files come one after another over the same few connections.
TEST_F(ServeGuards, AConnectionServesRequestAfterRequest) {
  std::string cookie = "Cookie: " + login();
  RawClient client(server->port());
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send(fmt::format("GET / HTTP/1.1\r\n{}\r\n{}\r\n\r\n", host, cookie)));
    std::string response = client.read(std::chrono::milliseconds(500));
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
    l.idle = std::chrono::milliseconds(400);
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
  EXPECT_EQ(http(server->address()).status, 303);  // the server goes on
}

TEST_F(ServeLimitsTest, ConnectionsBeyondTheCapAreClosedAndTheServerRecovers) {
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawClient>(server->port()));
  // Wait until the four are accepted, then one more is turned away at once.
  for (int i = 0; i < 200 && open_connections() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(open_connections(), 4u);
  RawClient extra(server->port());
  EXPECT_TRUE(extra.closed_within(std::chrono::seconds(5)));
  held.clear();
  for (int i = 0; i < 500 && open_connections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(http(server->address()).status, 303);
}

// A command socket is a connection that stays: an idle one outlives the idle limits.
TEST_F(ServeLimitsTest, AQuietCommandSocketStaysOpen) {
  std::string cookie = login();
  IpcClient client(loop);
  auto c = client.connect(fmt::format("ws://127.0.0.1:{}/ipc", server->port()), origin, cookie);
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
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) highest = std::max(highest, std::stoi(e.path().filename()));
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  RawClient waiting;  // its descriptor is taken before the table is full
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  ASSERT_TRUE(waiting.connect_to(server->port()));  // the kernel completes it; accepting it fails
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::string host = fmt::format("127.0.0.1:{}", server->port());
  ASSERT_TRUE(waiting.send("GET /?token=" + server->token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  EXPECT_EQ(status_line(waiting.read()), "HTTP/1.1 303 See Other");
  EXPECT_EQ(http(origin + "/").status, 403);  // and new connections are taken
}

TEST_F(ServeGuards, IpcChecksOriginAndSession) {
  std::string cookie = login();
  std::string ws = fmt::format("ws://127.0.0.1:{}/ipc", server->port());
  struct {
    std::string origin;
    std::string cookie;
  } refused[] = {
      {"http://evil.example", cookie},
      {"", cookie},
      {origin, ""},
      {origin, "lw_session=forged"},
      {"http://127.0.0.1:1", cookie},
  };
  for (const auto& r : refused) {
    IpcClient client(loop);
    auto c = client.connect(ws, r.origin, r.cookie);
    ASSERT_FALSE(c) << r.origin << " " << r.cookie;
    EXPECT_NE(c.error().find("(403)"), std::string::npos) << c.error();
  }

  IpcClient client(loop);
  auto c = client.connect(ws, origin, cookie);
  ASSERT_TRUE(c) << c.error();
  client.send({{"kind", "hello"}});
  client.send({{"kind", "invoke"}, {"id", 1}, {"cmd", "greet"}, {"args", {{"name", "ws"}}}});
  EXPECT_EQ(client.inbox.wait_reply(1)["value"], "Hello, ws! 这是来自后端的问候!");
  client.send({{"kind", "invoke"}, {"id", 2}, {"cmd", "plugin:window|set_title"}, {"args", {{"value", "x"}}}});
  Json refusal = client.inbox.wait_reply(2);
  EXPECT_EQ(refusal["ok"], false);
  EXPECT_EQ(refusal["value"], "Command plugin:window|set_title not allowed by ACL");
  // A back-end event reaches the listener over the socket.
  client.send({{"kind", "invoke"}, {"id", 3}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "task:reminder"}, {"handler", 9}}}});
  client.inbox.wait_reply(3);
  shell->emit("task:reminder", {{"id", 1}});
  Json event = client.inbox.wait_for([](const Json& m) { return m.value("kind", "") == "event"; });
  EXPECT_EQ(event["id"], 9);
  EXPECT_EQ(event["payload"], Json({{"id", 1}}));
}

}  // namespace
}  // namespace lorewell::shell
