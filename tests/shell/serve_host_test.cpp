#include <gtest/gtest.h>

#include <curl/curl.h>
#include <libsoup/soup.h>

#include <fstream>
#include <future>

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

HttpAnswer http(const std::string& url, std::vector<std::string> headers = {}, const char* method = "GET") {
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
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK) << url;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return a;
}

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
  void SetUp() override {
    ShellTest::SetUp();
    loop.run_sync([&] {
      server = std::make_unique<ServeServer>(*shell);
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
}

TEST_F(ServeGuards, AssetsThroughTheServer) {
  std::string cookie = "Cookie: " + login();
  std::filesystem::create_directories(dir / "lw_assets");
  std::ofstream(dir / "lw_assets" / "a b.txt") << "hello asset";
  std::string url = origin + asset_url(dir / "lw_assets" / "a b.txt");
  HttpAnswer whole = http(url, {cookie});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "hello asset");
  HttpAnswer part = http(url, {cookie, "Range: bytes=6-"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "asset");
  EXPECT_EQ(part.headers["content-range"], "bytes 6-10/11");
  EXPECT_EQ(http(origin + asset_url("/etc/hostname"), {cookie}).status, 403);
  EXPECT_EQ(http(origin + asset_url(dir / "none.png"), {cookie}).status, 404);
  EXPECT_EQ(http(url).status, 403);  // no session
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
