#include "shell/serve/serve_host.hpp"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>

#include "shell/core/main_loop.hpp"
#include "shell/core/owned_bytes.hpp"
#include "shell/core/second_launch.hpp"
#include "shell/core/shell.hpp"
#include "shell/serve/file_chooser.hpp"
#include "shell/serve/serve_pages.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell::serve";
constexpr const char* kCookie = "lw_session";
constexpr const char* kIpcPath = "/ipc";
// Large enough for an image or a document sent as base64 in one call.
constexpr guint64 kMaxIncomingMessage = 256ull * 1024 * 1024;
// How long a later launch waits for this instance's server to listen.
constexpr auto kListeningWait = std::chrono::seconds(3);
constexpr guint kAddressDelayMs = 200;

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

// How often a header occurs in the request.
int header_count(SoupServerMessage* msg, const char* name) {
  struct Count {
    const char* name;
    int n;
  } count{name, 0};
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* n, const char*, gpointer data) {
        auto* c = static_cast<Count*>(data);
        if (g_ascii_strcasecmp(n, c->name) == 0) ++c->n;
      },
      &count);
  return count.n;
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

void answer_page(SoupServerMessage* msg, int status, const std::string& html) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, html.data(), html.size());
}

gint64 now_us() { return g_get_monotonic_time(); }

// libsoup keeps a connection open for the next request only while it has a listener of its own
// (it checks for one when a request is finished). Connections come from the accept loop below,
// so it gets a listener that nothing can reach: a Unix socket whose name is removed at once,
// from a folder only this user can enter. Without it every page file costs a new connection.
std::expected<void, std::string> add_unreachable_listener(SoupServer* server) {
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("lorewell-XXXXXX", &error);
  if (!dir) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(message);
  }
  gchar* path = g_build_filename(dir, "s", nullptr);
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
  bool listening = false;
  if (socket) {
    GSocketAddress* address = g_unix_socket_address_new(path);
    listening = g_socket_bind(socket, address, FALSE, &error) && g_socket_listen(socket, &error);
    g_object_unref(address);
  }
  g_unlink(path);
  g_rmdir(dir);
  g_free(path);
  g_free(dir);
  if (listening) listening = soup_server_listen_socket(server, socket, static_cast<SoupServerListenOptions>(0), &error);
  if (socket) g_object_unref(socket);
  if (listening) return {};
  std::string message = error ? error->message : "listen failed";
  g_clear_error(&error);
  return std::unexpected(message);
}

}  // namespace

struct ServeServer::Impl {
  Impl(Shell& s, ServeLimits l) : shell(s), limits(l), token(random_hex(32)) { unused_tokens.insert(token); }

  // One accepted connection, keyed by the stream handed to the HTTP library.
  struct Conn {
    GSocket* socket;       // owned by the stream
    guint16 remote_port;   // tells the connection of a request (all peers are on 127.0.0.1)
    gint64 deadline = 0;   // when it is closed unless a request's headers have come; 0: none
    bool session = false;  // a valid session cookie was shown on it
  };

  // ---- Connections ----

  void watch_listener() {
    accept_source = g_socket_create_source(listener, G_IO_IN, nullptr);
    g_source_set_callback(accept_source, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer self) -> gboolean {
                            return static_cast<Impl*>(self)->accept_ready();
                          }),
                          this, nullptr);
    g_source_attach(accept_source, context);
  }

  gboolean accept_ready() {
    for (;;) {
      GError* error = nullptr;
      GSocket* socket = g_socket_accept(listener, nullptr, &error);
      if (!socket) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
          g_error_free(error);
          accept_failing = false;
          return G_SOURCE_CONTINUE;
        }
        if (!accept_failing) log::warn(kLogTarget, "无法接受连接，稍后重试: {}", error->message);
        accept_failing = true;
        g_error_free(error);
        // Accepting pauses and resumes: the descriptors come back as connections close.
        g_source_unref(accept_source);
        accept_source = nullptr;
        retry_source = g_timeout_source_new(static_cast<guint>(limits.accept_retry.count()));
        g_source_set_callback(
            retry_source,
            [](gpointer self) -> gboolean {
              auto* impl = static_cast<Impl*>(self);
              g_source_unref(impl->retry_source);
              impl->retry_source = nullptr;
              impl->watch_listener();
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(retry_source, context);
        return G_SOURCE_REMOVE;
      }
      accept_failing = false;
      admit(socket);
    }
  }

  void admit(GSocket* socket) {
    if (conns.size() >= limits.max_connections) {
      log::warn(kLogTarget, "连接过多，已关闭新连接");
      g_socket_close(socket, nullptr);
      g_object_unref(socket);
      return;
    }
    // A reply's head and body leave in separate writes; on a kept connection Nagle's rule would
    // hold the body until the peer's delayed acknowledgement of the head.
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    g_object_unref(socket);  // the stream holds it
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
    guint16 remote_port = remote ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)) : 0;
    conns.emplace(G_IO_STREAM(stream), Conn{socket, remote_port, now_us() + us(limits.idle)});
    g_object_weak_ref(G_OBJECT(stream), &Impl::stream_gone, this);
    soup_server_accept_iostream(server, G_IO_STREAM(stream), local, remote, nullptr);
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
    g_object_unref(stream);  // the server holds it while the connection lives
  }

  static void stream_gone(gpointer self, GObject* stream) {
    static_cast<Impl*>(self)->conns.erase(reinterpret_cast<GIOStream*>(stream));
  }

  static gint64 us(std::chrono::milliseconds ms) { return static_cast<gint64>(ms.count()) * 1000; }

  Conn* conn_of(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return nullptr;
    guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
    for (auto& [stream, conn] : conns)
      if (conn.remote_port == port) return &conn;
    return nullptr;
  }

  // Closes the connections whose time is up; the library then lets them go.
  gboolean sweep() {
    gint64 now = now_us();
    for (auto& [stream, conn] : conns) {
      if (conn.deadline == 0 || now < conn.deadline) continue;
      conn.deadline = 0;
      g_socket_shutdown(conn.socket, TRUE, TRUE, nullptr);
    }
    return G_SOURCE_CONTINUE;
  }

  // ---- Checks ----

  bool host_ok(SoupServerMessage* msg) const {
    std::string host = header(msg, "Host");
    if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) return false;
    // An absolute-form target names its own host, which must be this server too.
    GUri* uri = soup_server_message_get_uri(msg);
    const char* target = uri ? g_uri_get_host(uri) : nullptr;
    return target && (std::string_view(target) == "127.0.0.1" || std::string_view(target) == "localhost") &&
           g_uri_get_port(uri) == port;
  }

  bool session_ok(SoupServerMessage* msg) {
    std::string id = cookie(msg, kCookie);
    if (id.empty() || sessions.count(id) == 0) return false;
    if (Conn* conn = conn_of(msg)) conn->session = true;
    return true;
  }

  // After the headers, before any body is read.
  static void on_headers(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (Conn* conn = self->conn_of(msg)) conn->deadline = 0;  // answered now; the clock restarts after
    if (header_count(msg, "Host") > 1 || header_count(msg, "Origin") > 1) return answer(msg, 400, "repeated header");
    if (!self->host_ok(msg)) return answer(msg, 403, "wrong host");
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    SoupEncoding encoding = soup_message_headers_get_encoding(headers);
    bool body = encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF ||
                (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0);
    if (body) refuse_body(msg, self->conn_of(msg));
  }

  // No path takes a body: the request is answered and the connection closed before the body is
  // read, so nothing of it is buffered.
  static void refuse_body(SoupServerMessage* msg, Conn* conn) {
    std::string method = soup_server_message_get_method(msg);
    bool reads = method == "GET" || method == "HEAD";
    const std::string text = fmt::format("HTTP/1.1 {}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                                         reads ? "413 Content Too Large" : "405 Method Not Allowed");
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    if (conn) {
      g_socket_send(conn->socket, text.data(), text.size(), nullptr, nullptr);
      g_socket_shutdown(conn->socket, TRUE, TRUE, nullptr);
    }
    soup_server_message_set_status(msg, reads ? 413 : 405, nullptr);
  }

  static void on_finished(SoupServer*, SoupServerMessage* msg, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    Conn* conn = self->conn_of(msg);
    if (conn) conn->deadline = now_us() + us(conn->session ? self->limits.idle_with_session : self->limits.idle);
  }

  // The one-time exchange of a launch token for a session cookie.
  void exchange_token(SoupServerMessage* msg, const char* given) {
    bool valid;
    {
      std::lock_guard lock(tokens_mutex);
      valid = unused_tokens.erase(given) > 0;
    }
    if (!valid) {
      log::warn(kLogTarget, "拒绝无效或已使用的令牌");
      return answer_page(msg, 403, used_token_page());
    }
    std::string id = random_hex(32);
    sessions.insert(id);
    if (Conn* conn = conn_of(msg)) conn->session = true;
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
    if (!self->session_ok(msg)) return answer_page(msg, 403, no_session_page());

    HttpRequest request;
    request.method = method;
    // Still percent-encoded (the server keeps raw paths): each reader decodes once.
    const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
    request.path = raw && *raw ? raw : "/";
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
    std::string range = header(msg, "Range");
    if (!range.empty()) request.range = range;
    // Ranges are ours to answer: a Range we declined must not be applied to the reply later.
    soup_message_headers_remove(request_headers, "Range");
    std::string host = header(msg, "Host");
    request.origin = "http://" + host;
    request.socket = "ws://" + host + kIpcPath;
    HttpResponse r = self->shell.serve(request);
    soup_server_message_set_status(msg, r.status, nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!r.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
    GBytes* body = owned_bytes(std::move(r.body));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
    g_bytes_unref(body);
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
    auto session = self->shell.open_session("main", [conn](std::string&& text) {
      if (soup_websocket_connection_get_state(conn) != SOUP_WEBSOCKET_STATE_OPEN) return;
      GBytes* bytes = owned_bytes(std::move(text));
      soup_websocket_connection_send_message(conn, SOUP_WEBSOCKET_DATA_TEXT, bytes);
      g_bytes_unref(bytes);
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
  ServeLimits limits;
  SoupServer* server = nullptr;
  GMainContext* context = nullptr;
  GSocket* listener = nullptr;
  GSource* accept_source = nullptr;
  GSource* retry_source = nullptr;
  GSource* sweep_source = nullptr;
  bool accept_failing = false;
  std::map<GIOStream*, Conn> conns;

  const std::string token;  // the first launch address's
  std::mutex tokens_mutex;
  std::set<std::string> unused_tokens;
  std::set<std::string> sessions;
  std::uint16_t port = 0;
  std::map<SoupWebsocketConnection*, std::shared_ptr<Session>> connections;
};

ServeServer::ServeServer(Shell& shell, ServeLimits limits) : impl_(std::make_unique<Impl>(shell, limits)) {}

ServeServer::~ServeServer() { stop(); }

std::expected<void, std::string> ServeServer::start(std::uint16_t port) {
  Impl& d = *impl_;
  if (d.server) return {};
  auto fail = [&](GError* error) -> std::expected<void, std::string> {
    std::string message = error ? error->message : "listen failed";
    g_clear_error(&error);
    g_clear_object(&d.listener);
    return std::unexpected("cannot listen on 127.0.0.1: " + message);
  };
  GError* error = nullptr;
  d.listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (!d.listener) return fail(error);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  bool bound = g_socket_bind(d.listener, address, TRUE, &error);
  g_object_unref(address);
  if (!bound || !g_socket_listen(d.listener, &error)) return fail(error);
  g_socket_set_blocking(d.listener, FALSE);
  GSocketAddress* local = g_socket_get_local_address(d.listener, &error);
  if (!local) return fail(error);
  d.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);

  // Raw paths: the path reaches the readers still encoded, so it is decoded exactly once.
  d.server = soup_server_new("server-header", "Lorewell", "raw-paths", TRUE, nullptr);
  // The page is on the same machine: compressing its frames only costs CPU on both ends.
  soup_server_remove_websocket_extension(d.server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  soup_server_add_early_handler(d.server, nullptr, &Impl::on_headers, impl_.get(), nullptr);
  soup_server_add_early_handler(d.server, kIpcPath, &Impl::on_headers, impl_.get(), nullptr);
  soup_server_add_handler(d.server, nullptr, &Impl::on_request, impl_.get(), nullptr);
  soup_server_add_handler(d.server, kIpcPath, &Impl::on_ipc_request, impl_.get(), nullptr);
  soup_server_add_websocket_handler(d.server, kIpcPath, nullptr, nullptr, &Impl::on_websocket, impl_.get(), nullptr);
  if (auto kept = add_unreachable_listener(d.server); !kept)
    log::warn(kLogTarget, "每个请求之后连接都将关闭: {}", kept.error());
  g_signal_connect(d.server, "request-finished", G_CALLBACK(&Impl::on_finished), impl_.get());
  g_signal_connect(d.server, "request-aborted", G_CALLBACK(&Impl::on_finished), impl_.get());

  d.context = g_main_context_ref_thread_default();
  d.watch_listener();
  d.sweep_source = g_timeout_source_new(250);
  g_source_set_callback(
      d.sweep_source, [](gpointer self) -> gboolean { return static_cast<Impl*>(self)->sweep(); }, impl_.get(),
      nullptr);
  g_source_attach(d.sweep_source, d.context);
  return {};
}

void ServeServer::stop() {
  Impl& d = *impl_;
  if (!d.server) return;
  for (GSource** source : {&d.accept_source, &d.retry_source, &d.sweep_source}) {
    if (!*source) continue;
    g_source_destroy(*source);
    g_source_unref(*source);
    *source = nullptr;
  }
  while (!d.connections.empty()) d.forget(d.connections.begin()->first);
  soup_server_disconnect(d.server);
  g_signal_handlers_disconnect_by_data(d.server, impl_.get());
  // Streams the library still holds must not report back to a server that is gone.
  for (auto& [stream, conn] : d.conns) {
    g_object_weak_unref(G_OBJECT(stream), &Impl::stream_gone, impl_.get());
    g_socket_shutdown(conn.socket, TRUE, TRUE, nullptr);
  }
  d.conns.clear();
  g_clear_object(&d.server);
  if (d.listener) g_socket_close(d.listener, nullptr);
  g_clear_object(&d.listener);
  if (d.context) g_main_context_unref(d.context);
  d.context = nullptr;
}

std::uint16_t ServeServer::port() const { return impl_->port; }
std::string ServeServer::origin() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
std::string ServeServer::address() const { return origin() + "/?token=" + impl_->token; }
const std::string& ServeServer::token() const { return impl_->token; }
std::size_t ServeServer::connection_count() const { return impl_->conns.size(); }

std::string ServeServer::new_address() {
  std::string token = random_hex(32);
  {
    std::lock_guard lock(impl_->tokens_mutex);
    impl_->unused_tokens.insert(token);
  }
  return origin() + "/?token=" + token;
}

ServeHost::ServeHost() : dialogs_(make_serve_dialogs()) {}

ServeHost::~ServeHost() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    listening_cv_.notify_all();
  }
  guard_.reset();
  *self_ = nullptr;
  server_.reset();
}

std::shared_ptr<Notifier> ServeHost::notifier() { return notifier_; }

bool ServeHost::claim_instance(const LaunchArgs& args) {
  Launch launch{args.argv, args.cwd.string()};
  auto outcome = SingleInstance::acquire(instance_socket_path(paths::data_dir()), launch,
                                         [this](Launch later) { return on_launch(std::move(later)); });
  if (!outcome) {
    // Better two instances than none: run unguarded.
    log::warn(kLogTarget, "[single-instance] 单实例检查不可用: {}", outcome.error().text());
    return true;
  }
  if (outcome->guard) {
    guard_ = std::move(outcome->guard);
    return true;
  }
  // Another instance runs on this data directory; its fresh address goes to the terminal.
  if (!outcome->answer.address.empty()) {
    std::fprintf(stdout, "%s\n", outcome->answer.address.c_str());
  } else {
    std::fprintf(stderr, "Lorewell already runs for this data directory; the launch was handed to it.\n");
  }
  std::fflush(stdout);
  return false;
}

LaunchAnswer ServeHost::on_launch(Launch launch) {
  std::unique_lock lock(mutex_);
  listening_cv_.wait_for(lock, kListeningWait, [&] { return listening_ || closed_; });
  LaunchAnswer answer;
  if (listening_ && server_) answer.address = server_->new_address();
  if (!shell_) {
    waiting_.push_back(std::move(launch));
  } else {
    std::weak_ptr<ServeHost*> self = self_;
    shell_->loop().post([self, launch = std::move(launch)] {
      auto host = self.lock();
      if (!host || !*host) return;
      Shell* shell;
      {
        std::lock_guard lock((*host)->mutex_);
        shell = (*host)->shell_;
      }
      if (shell) on_second_instance(shell->app(), nullptr, launch.args, launch.cwd);
    });
  }
  return answer;
}

std::expected<void, std::string> ServeHost::open(Shell& shell) {
  server_ = std::make_unique<ServeServer>(shell);
  auto started = server_->start(0);
  if (started) {
    std::lock_guard lock(mutex_);
    listening_ = true;
    listening_cv_.notify_all();
  }
  return started;
}

void ServeHost::started(Shell& shell) {
  // The address carries the token: it goes to the terminal only, never to the log file.
  // A moment later, after the start-up lines of the background tasks: the address comes last.
  auto* weak = new std::weak_ptr<ServeHost*>(self_);
  GSource* print = g_timeout_source_new(kAddressDelayMs);
  g_source_set_callback(
      print,
      [](gpointer data) -> gboolean {
        auto host = static_cast<std::weak_ptr<ServeHost*>*>(data)->lock();
        if (host && *host && (*host)->server_) {
          std::fputs(address_lines((*host)->server_->address()).c_str(), stdout);
          std::fflush(stdout);
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<ServeHost*>*>(data); });
  g_source_attach(print, shell.loop().context());
  g_source_unref(print);
  std::vector<Launch> waiting;
  {
    std::lock_guard lock(mutex_);
    shell_ = &shell;
    waiting.swap(waiting_);
  }
  for (const auto& launch : waiting) on_second_instance(shell.app(), nullptr, launch.args, launch.cwd);
}

void ServeHost::close(Shell&) {
  // No later launch reaches a server or shell that is going away.
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    listening_ = false;
    shell_ = nullptr;
    listening_cv_.notify_all();
  }
  guard_.reset();
  if (server_) server_->stop();
  server_.reset();
}

}  // namespace lorewell::shell
