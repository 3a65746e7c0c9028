#include "shell/serve/serve_host.hpp"

#include <libsoup/soup.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>

#include "shell/core/shell.hpp"
#include "util/log.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell::serve";
constexpr const char* kCookie = "lw_session";
constexpr const char* kIpcPath = "/ipc";
// Large enough for an image or a document sent as base64 in one call.
constexpr guint64 kMaxIncomingMessage = 256ull * 1024 * 1024;

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) std::abort();
  std::string out;
  for (unsigned char b : buf) out += fmt::format("{:02x}", b);
  return out;
}

std::string header(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return v ? v : "";
}

// The value of one cookie in the Cookie header.
std::string cookie(SoupServerMessage* msg, std::string_view name) {
  std::string all = header(msg, "Cookie");
  std::string_view rest = all;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
  }
  return "";
}

void answer(SoupServerMessage* msg, int status, std::string_view text = {}) {
  soup_server_message_set_status(msg, status, nullptr);
  if (!text.empty())
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

}  // namespace

struct ServeServer::Impl {
  explicit Impl(Shell& s) : shell(s), token(random_hex(32)) {}

  bool host_ok(SoupServerMessage* msg) const {
    std::string host = header(msg, "Host");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }

  bool session_ok(SoupServerMessage* msg) const {
    std::string id = cookie(msg, kCookie);
    return !id.empty() && sessions.count(id) > 0;
  }

  // The one-time exchange of the launch token for a session cookie.
  void exchange_token(SoupServerMessage* msg, const char* given) {
    if (token_used || token != given) {
      log::warn(kLogTarget, "拒绝无效或已使用的令牌");
      return answer(msg, 403, "invalid or used token");
    }
    token_used = true;
    std::string id = random_hex(32);
    sessions.insert(id);
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_append(headers, "Set-Cookie",
                                fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, id).c_str());
    soup_message_headers_append(headers, "Location", "/");
    answer(msg, 303);
  }

  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    std::string method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") return answer(msg, 405);
    if (!self->host_ok(msg)) return answer(msg, 403, "wrong host");
    const char* given = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
    if (given && std::string_view(path) == "/") return self->exchange_token(msg, given);
    if (!self->session_ok(msg)) return answer(msg, 403, "no session");

    HttpRequest request;
    request.method = method;
    const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
    request.path = raw ? raw : "/";
    std::string range = header(msg, "Range");
    if (!range.empty()) request.range = range;
    HttpResponse r = self->shell.serve(request);
    soup_server_message_set_status(msg, r.status, nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_server_message_set_response(msg, r.content_type.empty() ? nullptr : r.content_type.c_str(), SOUP_MEMORY_COPY,
                                     r.body.data(), r.body.size());
  }

  // Runs before the WebSocket handshake; a status set here refuses it.
  static void on_ipc_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (!self->host_ok(msg)) return answer(msg, 403, "wrong host");
    if (!self->session_ok(msg)) return answer(msg, 403, "no session");
    if (header(msg, "Origin") != fmt::format("http://127.0.0.1:{}", self->port) &&
        header(msg, "Origin") != fmt::format("http://localhost:{}", self->port)) {
      log::warn(kLogTarget, "拒绝来自其他来源的 IPC 连接: {}", header(msg, "Origin"));
      return answer(msg, 403, "foreign origin");
    }
  }

  static void on_websocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* conn,
                           gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    g_object_ref(conn);
    soup_websocket_connection_set_max_incoming_payload_size(conn, kMaxIncomingMessage);
    auto session = self->shell.open_session("main", [conn](const std::string& text) {
      if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_send_text(conn, text.c_str());
    });
    self->connections.emplace(conn, session);
    g_signal_connect(conn, "message", G_CALLBACK(on_message), self);
    g_signal_connect(conn, "closed", G_CALLBACK(on_closed), self);
  }

  static void on_message(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    auto it = self->connections.find(conn);
    if (it == self->connections.end()) return;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    self->shell.handle_message(it->second, std::string_view(data ? data : "", size));
  }

  static void on_closed(SoupWebsocketConnection* conn, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->forget(conn);
  }

  void forget(SoupWebsocketConnection* conn) {
    auto it = connections.find(conn);
    if (it == connections.end()) return;
    shell.close_session(it->second);
    connections.erase(it);
    g_signal_handlers_disconnect_by_data(conn, this);
    g_object_unref(conn);
  }

  Shell& shell;
  SoupServer* server = nullptr;
  std::string token;
  bool token_used = false;
  std::set<std::string> sessions;
  std::uint16_t port = 0;
  std::map<SoupWebsocketConnection*, std::shared_ptr<Session>> connections;
};

ServeServer::ServeServer(Shell& shell) : impl_(std::make_unique<Impl>(shell)) {}

ServeServer::~ServeServer() { stop(); }

std::expected<void, std::string> ServeServer::start(std::uint16_t port) {
  if (impl_->server) return {};
  impl_->server = soup_server_new("server-header", "Lorewell", nullptr);
  soup_server_add_handler(impl_->server, nullptr, &Impl::on_request, impl_.get(), nullptr);
  soup_server_add_handler(impl_->server, kIpcPath, &Impl::on_ipc_request, impl_.get(), nullptr);
  soup_server_add_websocket_handler(impl_->server, kIpcPath, nullptr, nullptr, &Impl::on_websocket, impl_.get(),
                                    nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(impl_->server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error ? error->message : "listen failed";
    g_clear_error(&error);
    g_clear_object(&impl_->server);
    return std::unexpected("cannot listen on 127.0.0.1: " + message);
  }
  GSList* uris = soup_server_get_uris(impl_->server);
  if (uris) impl_->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return {};
}

void ServeServer::stop() {
  if (!impl_->server) return;
  while (!impl_->connections.empty()) {
    SoupWebsocketConnection* conn = impl_->connections.begin()->first;
    impl_->forget(conn);
  }
  soup_server_disconnect(impl_->server);
  g_clear_object(&impl_->server);
}

std::uint16_t ServeServer::port() const { return impl_->port; }
std::string ServeServer::origin() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
std::string ServeServer::address() const { return origin() + "/?token=" + impl_->token; }
const std::string& ServeServer::token() const { return impl_->token; }

namespace {

Json dialog_answers() {
  const char* text = std::getenv("LOREWELL_DIALOG_ANSWERS");
  if (!text || !*text) return Json::array();
  auto parsed = json::parse(text, INT_MAX);
  if (!parsed || !parsed->is_array()) {
    log::warn(kLogTarget, "LOREWELL_DIALOG_ANSWERS 不是 JSON 数组，已忽略");
    return Json::array();
  }
  return *parsed;
}

}  // namespace

ServeHost::ServeHost() : dialogs_(dialog_answers()) {}
ServeHost::~ServeHost() = default;

std::shared_ptr<Notifier> ServeHost::notifier() { return notifier_; }

std::expected<void, std::string> ServeHost::open(Shell& shell) {
  server_ = std::make_unique<ServeServer>(shell);
  return server_->start(0);
}

void ServeHost::started(Shell&) {
  // The address carries the token: it goes to the terminal only, never to the log file.
  std::fprintf(stdout, "%s\n", server_->address().c_str());
  std::fflush(stdout);
}

void ServeHost::close(Shell&) {
  if (server_) server_->stop();
  server_.reset();
}

}  // namespace lorewell::shell
