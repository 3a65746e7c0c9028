#include "shell/serve/serve_server.hpp"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/core/asset_protocol.hpp"
#include "shell/core/launcher.hpp"
#include "shell/core/shell.hpp"
#include "shell/serve/command_socket.hpp"
#include "shell/serve/connection_gate.hpp"
#include "shell/serve/file_stream.hpp"
#include "shell/serve/serve_auth.hpp"
#include "shell/serve/serve_pages.hpp"
#include "util/log.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell::serve";
constexpr const char* kIpcPath = "/ipc";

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

void answer(SoupServerMessage* msg, int status, std::string_view text = {}) {
  soup_server_message_set_status(msg, status, nullptr);
  if (!text.empty())
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

void answer_page(SoupServerMessage* msg, int status, const std::string& html) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, html.data(), html.size());
}

std::int64_t now_us() { return g_get_monotonic_time(); }

// libsoup keeps a connection open for the next request only while it has a listener of its own
// (it checks for one when a request is finished). Connections come from the gate's accept loop,
// so it gets a listener that nothing can reach: a Unix socket whose name is removed at once,
// from a folder only this user can enter. Without it every page file costs a new connection.
Result<void> add_unreachable_listener(SoupServer* server) {
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("lorewell-XXXXXX", &error);
  if (!dir) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(AppError::custom(std::move(message)));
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
  return std::unexpected(AppError::custom(std::move(message)));
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// An asset answered on a worker: opening a file, and making a PDF's viewing copy the first time it
// is shown, must not hold the main loop. The message waits paused meanwhile.
struct AssetJob {
  std::shared_ptr<const AssetProtocol> assets;
  std::shared_ptr<std::atomic<bool>> running;
  HttpRequest request;
  Headers extra;  // added to the answer
  bool head;
  SoupServerMessage* msg;  // a reference held
  bool finished = false;
  HttpResponse response;

  static void start(SoupServerMessage* msg, std::shared_ptr<const AssetProtocol> assets,
                    std::shared_ptr<std::atomic<bool>> running, HttpRequest request, Headers extra, bool head) {
    auto* job = new AssetJob{std::move(assets),
                             std::move(running),
                             std::move(request),
                             std::move(extra),
                             head,
                             SOUP_SERVER_MESSAGE(g_object_ref(msg))};
    g_signal_connect(msg, "finished",
                     G_CALLBACK(+[](SoupServerMessage*, gpointer j) { static_cast<AssetJob*>(j)->finished = true; }),
                     job);
    soup_server_message_pause(msg);
    GTask* task = g_task_new(nullptr, nullptr, &AssetJob::on_done, nullptr);
    g_task_set_task_data(task, job, [](gpointer j) { delete static_cast<AssetJob*>(j); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
      auto* job = static_cast<AssetJob*>(data);
      job->response =
          job->assets->serve(std::string_view(job->request.path).substr(kAssetPrefix.size()), job->request.range);
      g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
  }

  // On the main loop.
  static void on_done(GObject*, GAsyncResult* result, gpointer) {
    auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
    if (!*job->running || job->finished) return;
    HttpResponse& r = job->response;
    r.headers.insert(r.headers.end(), job->extra.begin(), job->extra.end());
    soup_server_message_unpause(job->msg);
    send_response(job->msg, std::move(r), job->head);
  }

  ~AssetJob() {
    g_signal_handlers_disconnect_by_data(msg, this);
    g_object_unref(msg);
  }
};

}  // namespace

struct ServeServer::Impl {
  Impl(Shell& s, ServeLimits l)
      : shell(s), limits(l), token(random_hex(32)), command(serve_command(running_executable())) {}

  // Closes the connections whose time is up and forgets sessions and tokens that have run out.
  gboolean sweep() {
    std::int64_t now = now_us();
    gate.sweep(now);
    sessions.sweep(now);
    tokens.sweep(now);
    return G_SOURCE_CONTINUE;
  }

  // ---- Checks ----

  bool host_ok(SoupServerMessage* msg) const {
    if (!host_names_server(header(msg, "Host"), port)) return false;
    // An absolute-form target names its own host, which must be this server too.
    GUri* uri = soup_server_message_get_uri(msg);
    return uri && target_names_server(g_uri_get_host(uri), g_uri_get_port(uri), port);
  }

  // A live session among the request's cookies (with `offered`, the one whose secret it holds).
  WebSessions::Match session_of(SoupServerMessage* msg, const std::string* offered = nullptr) {
    return sessions.match(header(msg, "Cookie"), now_us(), offered);
  }

  void mark_session(SoupServerMessage* msg) {
    if (Connection* conn = gate.of(msg)) {
      conn->session = true;
      conn->deadline = 0;
    }
  }

  // After the headers, before any body is read.
  static void on_headers(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // No answer of this server may be shown in another page's frame.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "X-Frame-Options", "DENY");
    Connection* conn = self->gate.of(msg);
    if (conn && conn->session) conn->deadline = 0;  // answered now; the clock restarts after
    if (header_count(msg, "Host") > 1 || header_count(msg, "Origin") > 1) return refuse_now(msg, conn, 400);
    if (!self->host_ok(msg)) return refuse_now(msg, conn, 403);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    SoupEncoding encoding = soup_message_headers_get_encoding(headers);
    bool body = encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF ||
                (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0);
    if (body) {
      std::string method = soup_server_message_get_method(msg);
      refuse_now(msg, conn, method == "GET" || method == "HEAD" ? 413 : 405);
    }
  }

  // No path takes a body and a wrong host gets nothing: the request is answered and the
  // connection closed before any body is read, so nothing of it is buffered.
  static void refuse_now(SoupServerMessage* msg, Connection* conn, int status) {
    const std::string text =
        fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: 0\r\nX-Frame-Options: DENY\r\n\r\n", status,
                    status == 413 ? "Content Too Large" : soup_status_get_phrase(static_cast<guint>(status)));
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    if (conn) {
      g_socket_send(conn->socket, text.data(), text.size(), nullptr, nullptr);
      ConnectionGate::close(*conn);
    }
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  }

  static void on_finished(SoupServer*, SoupServerMessage* msg, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    Connection* conn = self->gate.of(msg);
    if (conn && conn->session && !conn->websocket && !conn->closing)
      conn->deadline = now_us() + micros(self->limits.idle_with_session);
  }

  // The one-time exchange of a launch token for a session cookie and the page's secret.
  void exchange_token(SoupServerMessage* msg, const char* given) {
    // Only over a connection whose owner was shown to be this user (every admitted one): the
    // address can be read off the browser's command line by anyone.
    if (!gate.of(msg)) return answer_page(msg, 403, used_token_page(command));
    auto use = tokens.take(given, now_us());
    if (use != LaunchTokens::Use::kLogin) {
      bool expired = use == LaunchTokens::Use::kExpired;
      log::warn(kLogTarget, "{}", expired ? "拒绝过期的令牌" : "拒绝无效或已使用的令牌");
      return answer_page(msg, 403, expired ? expired_token_page(command) : used_token_page(command));
    }
    std::string id = random_hex(32);
    std::string secret = random_hex(32);
    sessions.add(id, secret, now_us() + micros(limits.session_grace));
    mark_session(msg);
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_append(
        headers, "Set-Cookie",
        fmt::format("{}_{}={}; Path=/; HttpOnly; SameSite=Strict", kSessionCookiePrefix, random_hex(8), id).c_str());
    // The secret goes straight to the tab's storage: an address (even its fragment) would land in
    // the browser's history, where this one-time address is all that is left.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
    soup_message_headers_append(headers, "Content-Security-Policy", login_page_policy().c_str());
    answer_page(msg, 200, login_page(secret));
  }

  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    std::string method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") return answer(msg, 405);
    if (!self->host_ok(msg)) return answer(msg, 403, "wrong host");
    const char* given = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
    if (given && std::string_view(path) == "/") return self->exchange_token(msg, given);
    auto found = self->session_of(msg);
    if (!found.session) return answer_page(msg, 403, no_session_page(self->command));
    self->mark_session(msg);

    HttpRequest request = page_request(msg, kIpcPath);
    Headers extra{{"Cache-Control", "no-store"}};
    // The cookies of sessions that ended go, so that logins do not pile up in every request.
    for (const auto& name : found.stale) extra.emplace_back("Set-Cookie", name + "=; Path=/; Max-Age=0");
    if (request.path.starts_with(kAssetPrefix)) {
      // The page shows a note's PDF in a frame of its own; no other origin may.
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "X-Frame-Options", "SAMEORIGIN");
      return AssetJob::start(msg, self->assets, self->running, std::move(request), std::move(extra), method == "HEAD");
    }
    HttpResponse r = self->shell.serve(request);
    r.headers.insert(r.headers.end(), extra.begin(), extra.end());
    send_response(msg, std::move(r), method == "HEAD");
  }

  // ---- The command socket ----

  // Runs before the WebSocket handshake; a status set here refuses it.
  static void on_ipc_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (!self->host_ok(msg)) return answer(msg, 403, "wrong host");
    const std::string offered = header(msg, "Sec-WebSocket-Protocol");
    if (!self->session_of(msg).session) return answer(msg, 403, "no session");
    // The exact origin the page was served from, and the secret only that page holds: a cookie
    // alone (any server on 127.0.0.1 receives it) opens nothing.
    if (!origin_is_page(header(msg, "Origin"), header(msg, "Host"))) {
      log::warn(kLogTarget, "拒绝来自其他来源的 IPC 连接: {}", header(msg, "Origin"));
      return answer(msg, 403, "foreign origin");
    }
    if (!self->session_of(msg, &offered).session) {
      log::warn(kLogTarget, "拒绝没有会话密钥的 IPC 连接");
      return answer(msg, 403, "no session secret");
    }
    self->mark_session(msg);
    // The handshake is answered here and the connection taken over once the answer is out, so
    // that the socket's bytes reach the library through a meter of this server's. The page offers
    // "lorewell" and its secret; the answer names the first only. No extension is taken: the page
    // is on the same machine, and compressing its frames only costs CPU on both ends.
    static const char* protocols[] = {"lorewell", nullptr};
    if (!soup_websocket_server_process_handshake(msg, nullptr, const_cast<char**>(protocols), nullptr, nullptr)) return;
    g_signal_connect(msg, "wrote-informational", G_CALLBACK(&Impl::on_upgraded), self);
  }

  static void on_upgraded(SoupServerMessage* msg, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(&Impl::on_upgraded), self);
    g_object_ref(msg);
    Connection* conn = self->gate.of(msg);
    const std::string offered = header(msg, "Sec-WebSocket-Protocol");
    std::string session_id = self->session_of(msg, &offered).id;
    self->sessions.socket_opened(session_id);
    if (conn) {
      conn->websocket = true;
      conn->session = true;
      conn->deadline = 0;
    }
    self->sockets.open(msg, conn ? conn->socket : nullptr, session_id);
    g_object_unref(msg);
  }

  Shell& shell;
  ServeLimits limits;
  // Shared with the asset answers on workers, which may outlive the server.
  const std::shared_ptr<const AssetProtocol> assets{std::make_shared<const AssetProtocol>(shell.assets())};
  // False once the server stopped: an asset answer that comes back later is dropped.
  const std::shared_ptr<std::atomic<bool>> running{std::make_shared<std::atomic<bool>>(true)};
  SoupServer* server = nullptr;
  GMainContext* context = nullptr;
  GSocket* listener = nullptr;
  GSource* sweep_source = nullptr;
  std::uint16_t port = 0;
  const std::string token;    // the first launch address's
  const std::string command;  // how the user starts serve mode again
  LaunchTokens tokens;
  WebSessions sessions;
  ConnectionGate gate{limits};
  // Last: its readers finish their work before the rest goes.
  CommandSockets sockets{shell, limits, sessions};
};

ServeServer::ServeServer(Shell& shell, ServeLimits limits) : impl_(std::make_unique<Impl>(shell, limits)) {}

ServeServer::~ServeServer() { stop(); }

Result<void> ServeServer::start(std::uint16_t port) {
  Impl& d = *impl_;
  if (d.server) return {};
  auto fail = [&](GError* error) -> Result<void> {
    std::string message = error ? error->message : "listen failed";
    g_clear_error(&error);
    g_clear_object(&d.listener);
    return std::unexpected(AppError::custom("cannot listen on 127.0.0.1: " + message));
  };
  GError* error = nullptr;
  d.listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (!d.listener) return fail(error);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  bool bound = g_socket_bind(d.listener, address, TRUE, &error);
  g_object_unref(address);
  // A page opens many connections at once; the default backlog of 10 drops some of a burst.
  g_socket_set_listen_backlog(d.listener, SOMAXCONN);
  if (!bound || !g_socket_listen(d.listener, &error)) return fail(error);
  g_socket_set_blocking(d.listener, FALSE);
  GSocketAddress* local = g_socket_get_local_address(d.listener, &error);
  if (!local) return fail(error);
  d.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);

  // Raw paths: the path reaches the readers still encoded, so it is decoded exactly once.
  // No server name: nothing tells a scan which program answers.
  d.server = soup_server_new("server-header", nullptr, "raw-paths", TRUE, nullptr);
  soup_server_add_early_handler(d.server, nullptr, &Impl::on_headers, impl_.get(), nullptr);
  soup_server_add_early_handler(d.server, kIpcPath, &Impl::on_headers, impl_.get(), nullptr);
  soup_server_add_handler(d.server, nullptr, &Impl::on_request, impl_.get(), nullptr);
  soup_server_add_handler(d.server, kIpcPath, &Impl::on_ipc_request, impl_.get(), nullptr);
  if (auto kept = add_unreachable_listener(d.server); !kept)
    log::warn(kLogTarget, "每个请求之后连接都将关闭: {}", kept.error().text());
  g_signal_connect(d.server, "request-finished", G_CALLBACK(&Impl::on_finished), impl_.get());
  g_signal_connect(d.server, "request-aborted", G_CALLBACK(&Impl::on_finished), impl_.get());

  d.tokens.issue(d.token, now_us() + micros(d.limits.token_lifetime));
  d.context = g_main_context_ref_thread_default();
  d.sockets.attach(d.context);
  d.gate.start(d.listener, d.server, d.context);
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
  *d.running = false;
  if (d.sweep_source) {
    g_source_destroy(d.sweep_source);
    g_source_unref(d.sweep_source);
    d.sweep_source = nullptr;
  }
  d.sockets.stop();
  soup_server_disconnect(d.server);
  g_signal_handlers_disconnect_by_data(d.server, impl_.get());
  d.gate.stop();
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
std::size_t ServeServer::connection_count() const { return impl_->gate.count(); }
std::size_t ServeServer::frame_bytes_peak() const { return impl_->sockets.frame_bytes_peak(); }

std::string ServeServer::new_address() {
  std::string token = random_hex(32);
  impl_->tokens.issue(token, now_us() + micros(impl_->limits.token_lifetime));
  return origin() + "/?token=" + token;
}

}  // namespace lorewell::shell
