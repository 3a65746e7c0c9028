#include "shell/serve/serve_host.hpp"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "shell/core/asset_protocol.hpp"
#include "shell/core/launcher.hpp"
#include "shell/core/main_loop.hpp"
#include "shell/core/owned_bytes.hpp"
#include "shell/core/second_launch.hpp"
#include "shell/core/shell.hpp"
#include "shell/serve/file_chooser.hpp"
#include "shell/serve/frame_meter.hpp"
#include "shell/serve/serve_pages.hpp"
#include "shell/serve/socket_owner.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/thread_pool.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell::serve";
constexpr std::string_view kCookiePrefix = "lw_session";
constexpr const char* kIpcPath = "/ipc";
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

// The values of this server's session cookies in the Cookie header, by name. Each login has a
// cookie of its own name, so that a later login in the same browser leaves the earlier one's alone.
std::vector<std::pair<std::string, std::string>> session_cookies(SoupServerMessage* msg) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string all = header(msg, "Cookie");
  std::string_view rest = all;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || !part.substr(0, eq).starts_with(kCookiePrefix)) continue;
    out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
  }
  return out;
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

// An IPv4 socket address as the kernel holds it; false for anything else.
bool native_address(GSocketAddress* address, sockaddr_in& out) {
  return address && G_IS_INET_SOCKET_ADDRESS(address) && g_socket_address_get_family(address) == G_SOCKET_FAMILY_IPV4 &&
         g_socket_address_to_native(address, &out, sizeof out, nullptr) && out.sin_family == AF_INET;
}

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
  Impl(Shell& s, ServeLimits l)
      : shell(s), limits(l), token(random_hex(32)), command(serve_command(running_executable())) {}

  // One accepted connection, keyed by the stream handed to the HTTP library.
  struct Conn {
    GSocket* socket;     // owned by the stream
    sockaddr_in remote;  // the peer's end: with the server's, the connection's address pair
    gint64 accepted;
    gint64 deadline = 0;     // when it is closed; 0: not while a request is answered
    bool session = false;    // a valid session cookie was shown on it
    bool websocket = false;  // it carries the command socket
    bool closing = false;    // shut down; the library lets it go soon
  };

  // What a login made: the cookie's session and the page's secret.
  struct WebSession {
    std::string secret;
    int sockets = 0;
    gint64 expires = 0;  // while no socket is open; 0 while one is
  };

  // One command socket.
  struct Ipc {
    SoupWebsocketConnection* ws;
    std::string session_id;
    std::shared_ptr<Session> session;
    int fd = -1;
    int socket_fd = -1;  // the connection's socket, while this is open
    // Bytes the kernel had taken from this socket before its first frame, and frame bytes
    // handed to the library since: less what the peer acknowledged, what is still on its way.
    std::uint64_t base = 0;
    std::uint64_t handed = 0;
    std::deque<std::string> outbox;  // replies not yet handed to the library
    std::size_t outbox_bytes = 0;
    std::deque<GBytes*> inbox;  // frames not yet read
    std::size_t inbox_bytes = 0;
    std::size_t parsing = 0;  // bytes of the frame being read off the loop
    std::shared_ptr<FrameMeter> meter = std::make_shared<FrameMeter>();
    std::size_t calls = 0;    // calls taken whose reply has not come yet
    bool reading = false;     // a frame is being read off the loop
    bool overflowed = false;  // its replies went unread past the bound; it is being closed
    bool closed = false;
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

  static void drop(GSocket* socket) {
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
  }

  static void close_conn(Conn& conn) {
    conn.closing = true;
    conn.deadline = 0;
    g_socket_shutdown(conn.socket, TRUE, TRUE, nullptr);
  }

  void admit(GSocket* socket) {
    GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    sockaddr_in peer{}, own{};
    bool addressed = native_address(remote, peer) && native_address(local, own);
    if (local) g_object_unref(local);
    // The server is this user's alone: the kernel names the owner of the peer's very socket (its
    // address and port with ours); another user's program, or any doubt, gets not a single answer.
    auto owner = addressed ? tcp_socket_owner(peer, own) : std::nullopt;
    if (!owner || owner->uid != ::getuid()) {
      if (remote) g_object_unref(remote);
      log::warn(kLogTarget, "拒绝其他用户的连接");
      return drop(socket);
    }
    std::size_t waiting = 0, with_session = 0;
    Conn* oldest = nullptr;
    for (auto& [stream, conn] : conns) {
      if (conn.closing) continue;
      if (conn.session) {
        ++with_session;
      } else {
        ++waiting;
        if (!oldest || conn.accepted < oldest->accepted) oldest = &conn;
      }
    }
    if (with_session >= limits.max_session_connections + limits.max_connections) {
      if (remote) g_object_unref(remote);
      log::warn(kLogTarget, "连接过多，已关闭新连接");
      return drop(socket);
    }
    // Connections without a session cannot hold the door: the oldest makes room.
    if (waiting >= limits.max_connections && oldest) close_conn(*oldest);
    // A reply's head and body leave in separate writes; on a kept connection Nagle's rule would
    // hold the body until the peer's delayed acknowledgement of the head.
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    g_object_unref(socket);  // the stream holds it
    local = g_socket_get_local_address(socket, nullptr);
    gint64 now = now_us();
    conns.emplace(G_IO_STREAM(stream), Conn{socket, peer, now, now + us(limits.pre_session_lifetime)});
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

  // The connection a request came on: its own socket, or else its peer's exact address (unique
  // among open connections, whose other end is always this server's).
  Conn* conn_of(SoupServerMessage* msg) {
    if (GSocket* socket = soup_server_message_get_socket(msg)) {
      for (auto& [stream, conn] : conns)
        if (conn.socket == socket) return &conn;
    }
    sockaddr_in peer{};
    if (!native_address(soup_server_message_get_remote_address(msg), peer)) return nullptr;
    for (auto& [stream, conn] : conns)
      if (conn.remote.sin_port == peer.sin_port && conn.remote.sin_addr.s_addr == peer.sin_addr.s_addr) return &conn;
    return nullptr;
  }

  // Closes the connections whose time is up (the library then lets them go) and forgets
  // sessions and tokens that have run out.
  gboolean sweep() {
    gint64 now = now_us();
    for (auto& [stream, conn] : conns) {
      if (conn.deadline == 0 || now < conn.deadline) continue;
      close_conn(conn);
    }
    std::erase_if(sessions, [&](const auto& s) { return s.second.expires != 0 && now >= s.second.expires; });
    std::lock_guard lock(tokens_mutex);
    std::erase_if(unused_tokens, [&](const auto& t) {
      if (now < t.second) return false;
      remember_expired(t.first);
      return true;
    });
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

  // A live session among the request's cookies (with `secret`, the one whose secret it is), and
  // its id; null when there is none. Cookies of sessions that ended go to `stale`.
  WebSession* session_of(SoupServerMessage* msg, std::string* id_out = nullptr, const std::string* offered = nullptr,
                         std::vector<std::string>* stale = nullptr) {
    gint64 now = now_us();
    WebSession* found = nullptr;
    for (auto& [name, id] : session_cookies(msg)) {
      auto it = sessions.find(id);
      if (it != sessions.end() && it->second.expires != 0 && now >= it->second.expires) {
        sessions.erase(it);
        it = sessions.end();
      }
      if (it == sessions.end()) {
        if (stale) stale->push_back(name);
        continue;
      }
      if (found || (offered && !secret_offered(*offered, it->second.secret))) continue;
      found = &it->second;
      if (id_out) *id_out = id;
    }
    return found;
  }

  void mark_session(SoupServerMessage* msg) {
    if (Conn* conn = conn_of(msg)) {
      conn->session = true;
      conn->deadline = 0;
    }
  }

  // The secret the page offers among its subprotocols ("lw-secret.<hex>").
  static bool secret_offered(const std::string& offered, const std::string& secret) {
    std::string_view rest = offered;
    constexpr std::string_view prefix = "lw-secret.";
    bool match = false;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (!item.starts_with(prefix)) continue;
      item.remove_prefix(prefix.size());
      if (item.size() == secret.size() && CRYPTO_memcmp(item.data(), secret.data(), secret.size()) == 0) match = true;
    }
    return match;
  }

  // After the headers, before any body is read.
  static void on_headers(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // No answer of this server may be shown in another page's frame.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "X-Frame-Options", "DENY");
    Conn* conn = self->conn_of(msg);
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
  static void refuse_now(SoupServerMessage* msg, Conn* conn, int status) {
    const std::string text =
        fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: 0\r\nX-Frame-Options: DENY\r\n\r\n", status,
                    status == 413 ? "Content Too Large" : soup_status_get_phrase(static_cast<guint>(status)));
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    if (conn) {
      g_socket_send(conn->socket, text.data(), text.size(), nullptr, nullptr);
      close_conn(*conn);
    }
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  }

  static void on_finished(SoupServer*, SoupServerMessage* msg, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    Conn* conn = self->conn_of(msg);
    if (conn && conn->session && !conn->websocket && !conn->closing)
      conn->deadline = now_us() + us(self->limits.idle_with_session);
  }

  // The one-time exchange of a launch token for a session cookie and the page's secret.
  // Under the lock: a token that ran out unused, so that its page says so.
  void remember_expired(const std::string& t) {
    if (expired_tokens.size() >= kExpiredKept) expired_tokens.erase(expired_tokens.begin());
    expired_tokens.insert(t);
  }

  void exchange_token(SoupServerMessage* msg, const char* given) {
    // Only over a connection whose owner was shown to be this user (every admitted one): the
    // address can be read off the browser's command line by anyone.
    if (!conn_of(msg)) return answer_page(msg, 403, used_token_page(command));
    bool valid = false, expired = false;
    {
      std::lock_guard lock(tokens_mutex);
      auto it = unused_tokens.find(given);
      if (it != unused_tokens.end()) {
        valid = now_us() < it->second;
        if (!valid) remember_expired(it->first);
        unused_tokens.erase(it);
      }
      // Expired stays expired: it was never used.
      expired = !valid && expired_tokens.contains(given);
    }
    if (!valid) {
      log::warn(kLogTarget, "{}", expired ? "拒绝过期的令牌" : "拒绝无效或已使用的令牌");
      return answer_page(msg, 403, expired ? expired_token_page(command) : used_token_page(command));
    }
    std::string id = random_hex(32);
    std::string secret = random_hex(32);
    sessions[id] = WebSession{secret, 0, now_us() + us(limits.session_grace)};
    mark_session(msg);
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_append(
        headers, "Set-Cookie",
        fmt::format("{}_{}={}; Path=/; HttpOnly; SameSite=Strict", kCookiePrefix, random_hex(8), id).c_str());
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
    std::vector<std::string> stale;
    if (!self->session_of(msg, nullptr, nullptr, &stale)) return answer_page(msg, 403, no_session_page(self->command));
    self->mark_session(msg);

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
    // The page shows a note's PDF in a frame of its own; no other origin may.
    if (request.path.starts_with(kAssetPrefix)) soup_message_headers_replace(headers, "X-Frame-Options", "SAMEORIGIN");
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The cookies of sessions that ended go, so that logins do not pile up in every request.
    for (const auto& name : stale)
      soup_message_headers_append(headers, "Set-Cookie", (name + "=; Path=/; Max-Age=0").c_str());
    if (!r.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
    if (r.file) return FileStream::start(msg, std::move(r.file), method == "HEAD");
    GBytes* body = owned_bytes(std::move(r.body));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
    g_bytes_unref(body);
  }

  // ---- Files sent in pieces ----

  // One answer read from its file a piece at a time on a worker thread: a piece is read when
  // the one before has been written, so an answer holds at most one piece whatever its size.
  struct FileStream {
    static constexpr std::size_t kPiece = 256 * 1024;

    SoupServerMessage* msg;  // a reference held
    std::shared_ptr<const FileBody> file;
    FileBody::Cursor cursor;
    std::string piece;
    bool ok = true;
    bool reading = false;
    bool finished = false;

    static void start(SoupServerMessage* msg, std::shared_ptr<const FileBody> file, bool head) {
      SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
      soup_message_headers_set_content_length(headers, static_cast<goffset>(file->size()));
      if (head || file->size() == 0) return;
      auto* s = new FileStream{SOUP_SERVER_MESSAGE(g_object_ref(msg)), std::move(file)};
      // Written pieces are let go of.
      soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
      g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&FileStream::on_wrote_chunk), s);
      g_signal_connect(msg, "finished", G_CALLBACK(&FileStream::on_finished), s);
      soup_server_message_pause(msg);
      s->read_next();
    }

    void read_next() {
      reading = true;
      GTask* task = g_task_new(nullptr, nullptr, &FileStream::on_read, this);
      g_task_set_task_data(task, this, nullptr);
      g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* s = static_cast<FileStream*>(data);
        s->piece.clear();
        s->ok = s->file->read(s->cursor, kPiece, s->piece);
        g_task_return_boolean(t, TRUE);
      });
      g_object_unref(task);
    }

    static void on_read(GObject*, GAsyncResult*, gpointer data) {
      auto* s = static_cast<FileStream*>(data);
      s->reading = false;
      if (s->finished) return s->release();
      if (!s->ok) {
        // The file changed under the answer: the connection ends short of the promised length.
        log::warn(kLogTarget, "发送文件时读取失败，连接已关闭");
        if (GSocket* socket = soup_server_message_get_socket(s->msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return;
      }
      SoupMessageBody* body = soup_server_message_get_response_body(s->msg);
      GBytes* bytes = owned_bytes(std::move(s->piece));
      soup_message_body_append_bytes(body, bytes);
      g_bytes_unref(bytes);
      if (s->file->at_end(s->cursor)) soup_message_body_complete(body);
      soup_server_message_unpause(s->msg);
    }

    static void on_wrote_chunk(SoupServerMessage*, gpointer data) {
      auto* s = static_cast<FileStream*>(data);
      if (!s->reading && !s->finished && !s->file->at_end(s->cursor)) s->read_next();
    }

    static void on_finished(SoupServerMessage*, gpointer data) {
      auto* s = static_cast<FileStream*>(data);
      s->finished = true;
      g_signal_handlers_disconnect_by_data(s->msg, s);
      if (!s->reading) s->release();
    }

    void release() {
      g_object_unref(msg);
      delete this;
    }
  };

  // ---- The command socket ----

  // Runs before the WebSocket handshake; a status set here refuses it.
  static void on_ipc_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (!self->host_ok(msg)) return answer(msg, 403, "wrong host");
    const std::string offered = header(msg, "Sec-WebSocket-Protocol");
    if (!self->session_of(msg)) return answer(msg, 403, "no session");
    // The exact origin the page was served from, and the secret only that page holds: a cookie
    // alone (any server on 127.0.0.1 receives it) opens nothing.
    if (header(msg, "Origin") != "http://" + header(msg, "Host")) {
      log::warn(kLogTarget, "拒绝来自其他来源的 IPC 连接: {}", header(msg, "Origin"));
      return answer(msg, 403, "foreign origin");
    }
    if (!self->session_of(msg, nullptr, &offered)) {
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
    auto c = std::make_shared<Ipc>();
    Conn* conn = self->conn_of(msg);
    GIOStream* stolen = soup_server_message_steal_connection(msg);
    GIOStream* metered = metered_stream_new(stolen, c->meter, kReadTurn);
    g_object_unref(stolen);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    c->ws = soup_websocket_connection_new(metered, soup_server_message_get_uri(msg), SOUP_WEBSOCKET_CONNECTION_SERVER,
                                          header(msg, "Origin").c_str(),
                                          soup_message_headers_get_one(response, "Sec-WebSocket-Protocol"), nullptr);
    g_object_unref(metered);
    self->open_ipc(msg, conn, std::move(c));
    g_object_unref(msg);
  }

  static std::uint64_t frame_overhead(std::size_t n) { return n < 126 ? 2 : n < 65536 ? 4 : 10; }

  // Bytes the kernel has taken from the socket in all (acknowledged or not yet).
  static std::optional<std::uint64_t> acked_bytes(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
      return std::nullopt;
    return info.tcpi_bytes_acked;
  }

  // Reply bytes handed over that the peer has not acknowledged yet.
  static std::uint64_t unsent(const Ipc& c) {
    auto acked = acked_bytes(c.fd);
    if (!acked) return 0;
    std::uint64_t written = c.base + c.handed;
    return written > *acked ? written - *acked : 0;
  }

  // Takes over a command socket whose handshake was answered; `conn` is its connection, if known.
  void open_ipc(SoupServerMessage* msg, Conn* conn, std::shared_ptr<Ipc> c) {
    Impl* self = this;
    SoupWebsocketConnection* ws = c->ws;
    const std::string offered = header(msg, "Sec-WebSocket-Protocol");
    session_of(msg, &c->session_id, &offered);
    if (auto it = sessions.find(c->session_id); it != sessions.end()) {
      ++it->second.sockets;
      it->second.expires = 0;
    }
    if (conn) {
      conn->websocket = true;
      conn->session = true;
      conn->deadline = 0;
      c->fd = g_socket_get_fd(conn->socket);
      c->socket_fd = c->fd;
      int queued = 0;
      auto acked = acked_bytes(c->fd);
      if (acked && ::ioctl(c->fd, SIOCOUTQ, &queued) == 0) c->base = *acked + static_cast<std::uint64_t>(queued);
      else c->fd = -1;
    }
    soup_websocket_connection_set_max_incoming_payload_size(ws, limits.max_frame);
    std::weak_ptr<Ipc> weak = c;
    c->meter->admit = [self, weak](std::uint64_t length) {
      auto c = weak.lock();
      return c && !c->closed && self->admit_frame(*c, length);
    };
    c->session = self->shell.open_session("main", [self, weak](std::string&& text) {
      auto c = weak.lock();
      if (!c || c->closed || c->overflowed) return;
      if (text.starts_with(kReplyStart) && c->calls > 0) --c->calls;
      // A reader that does not read: nothing more is queued for it, and its socket closes.
      if (!c->outbox.empty() && c->outbox_bytes + text.size() > self->limits.max_queued_replies) {
        log::warn(kLogTarget, "页面不读取回复，已关闭该连接");
        c->overflowed = true;
        c->outbox.clear();
        c->outbox_bytes = 0;
        return self->close_ipc(*c, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "replies not read");
      }
      c->outbox_bytes += text.size();
      c->outbox.push_back(std::move(text));
      self->pump_out(*c);
    });
    connections.emplace(ws, c);
    g_signal_connect(ws, "message", G_CALLBACK(on_message), self);
    g_signal_connect(ws, "closed", G_CALLBACK(on_closed), self);
  }

  // Frame bytes a session holds: announced by frames arriving, waiting and being read.
  std::size_t session_frame_bytes(const std::string& session_id) const {
    std::size_t held = 0;
    for (const auto& [ws, c] : connections)
      if (c->session_id == session_id && !c->closed) held += c->meter->pending + c->inbox_bytes + c->parsing;
    return held;
  }

  // A data frame's header has come: it is taken if the session's frames stay within their quota.
  bool admit_frame(Ipc& c, std::uint64_t length) {
    const char* reason = nullptr;
    std::uint64_t held = session_frame_bytes(c.session_id) + length;
    if (length > limits.max_frame) reason = "frame too large";
    else if (held > limits.max_session_frames) reason = "frame quota exceeded";
    if (!reason) {
      frame_peak = std::max<std::size_t>(frame_peak, held);
      return true;
    }
    log::warn(kLogTarget, "页面的消息超出限额 ({} 字节)，已关闭该连接", length);
    close_ipc(c, SOUP_WEBSOCKET_CLOSE_TOO_BIG, reason);
    return false;
  }

  // Closes one command socket with its reason, from the loop's next round: never inside the
  // library's own reading or writing. Nothing more is read from it; a short while later the
  // connection ends whether or not the peer answered the close. (Left to its own timer, the
  // library would lose that timer's memory.)
  void close_ipc(Ipc& c, gushort code, const char* reason) {
    c.meter->refused = true;
    auto* weak = new std::weak_ptr<Ipc>(connections.at(c.ws));
    shell.loop().post([weak = *weak, code, reason] {
      auto c = weak.lock();
      if (!c || c->closed || soup_websocket_connection_get_state(c->ws) != SOUP_WEBSOCKET_STATE_OPEN) return;
      soup_websocket_connection_close(c->ws, code, reason);
    });
    GSource* end = g_timeout_source_new(static_cast<guint>(kCloseGrace.count()));
    g_source_set_callback(
        end,
        [](gpointer data) -> gboolean {
          auto c = static_cast<std::weak_ptr<Ipc>*>(data)->lock();
          if (c && !c->closed) {
            c->meter->ended = true;
            // Wakes a reader waiting on the socket itself.
            if (c->socket_fd >= 0) ::shutdown(c->socket_fd, SHUT_RD);
          }
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<Ipc>*>(data); });
    g_source_attach(end, context);
    g_source_unref(end);
  }

  // Hands replies to the library while little is on its way; the rest wait for the peer.
  void pump_out(Ipc& c) {
    if (c.closed) return;
    while (!c.outbox.empty()) {
      if (soup_websocket_connection_get_state(c.ws) != SOUP_WEBSOCKET_STATE_OPEN) {
        c.outbox.clear();
        c.outbox_bytes = 0;
        break;
      }
      if (c.handed > 0 && unsent(c) >= limits.max_unsent) break;
      std::string text = std::move(c.outbox.front());
      c.outbox.pop_front();
      c.outbox_bytes -= text.size();
      c.handed += text.size() + frame_overhead(text.size());
      GBytes* bytes = owned_bytes(std::move(text));
      soup_websocket_connection_send_message(c.ws, SOUP_WEBSOCKET_DATA_TEXT, bytes);
      g_bytes_unref(bytes);
    }
    if (!c.outbox.empty()) watch_outboxes();
    else pump_in(c);
  }

  // While replies wait, a short timer looks again whether the peer has read.
  void watch_outboxes() {
    if (outbox_source) return;
    outbox_source = g_timeout_source_new(10);
    g_source_set_callback(
        outbox_source,
        [](gpointer self_ptr) -> gboolean {
          auto* self = static_cast<Impl*>(self_ptr);
          bool waiting = false;
          std::vector<std::shared_ptr<Ipc>> all;
          for (auto& [ws, c] : self->connections) all.push_back(c);
          for (auto& c : all) {
            self->pump_out(*c);
            waiting = waiting || !c->outbox.empty();
          }
          if (waiting) return G_SOURCE_CONTINUE;
          g_source_unref(self->outbox_source);
          self->outbox_source = nullptr;
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(outbox_source, context);
  }

  // Acts on one frame read; calls are counted until their reply.
  void dispatch(Ipc& c, Json message) {
    auto kind = message.find("kind");
    auto id = message.find("id");
    if (kind != message.end() && *kind == "invoke" && id != message.end() && id->is_number_integer()) ++c.calls;
    shell.dispatch_message(c.session, std::move(message));
  }

  // Frames are read in order, one at a time; a large one on a worker thread, so the loop and
  // the other sessions go on. While the session's replies wait (or too many of its calls are
  // open), its frames wait too.
  void pump_in(Ipc& c) {
    while (!c.closed && !c.overflowed && !c.reading && !c.inbox.empty() && c.outbox_bytes < limits.max_unsent &&
           c.calls < kMaxOpenCalls) {
      GBytes* frame = c.inbox.front();
      c.inbox.pop_front();
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(frame, &size));
      c.inbox_bytes -= size;
      // A small frame holds too few values to matter.
      if (size <= kReadOnLoop) {
        auto message = shell.read_message(c.session, std::string_view(data ? data : "", size));
        g_bytes_unref(frame);
        if (message) dispatch(c, std::move(*message));
        continue;
      }
      c.reading = true;
      c.parsing = size;
      std::weak_ptr<Ipc> weak = connections.at(c.ws);
      std::shared_ptr<Session> session = c.session;
      // The sessions take turns; the largest frames have a reader of their own, so that a few
      // sessions sending them cannot hold back another session's ordinary ones.
      ThreadPool& pool = size > kHugeFrame ? huge_readers : readers;
      const std::size_t most = limits.max_frame_values;
      pool.spawn(session->id(), [this, weak, session, frame, data, size, most] {
        // A tree of millions of values takes many times the frame's size: counted first, never built.
        bool too_many = structure_count(std::string_view(data, size), most) > most;
        auto parsed = std::make_shared<std::optional<Json>>(
            too_many ? std::nullopt : shell.read_message(session, std::string_view(data, size)));
        g_bytes_unref(frame);
        shell.loop().post([this, weak, parsed, too_many] {
          auto c = weak.lock();
          if (!c || c->closed) return;
          c->reading = false;
          c->parsing = 0;
          // Skipped like any frame that cannot be read: the socket goes on with the next one.
          if (too_many) log::warn(kLogTarget, "页面的消息含有过多的值，已忽略");
          if (*parsed) dispatch(*c, std::move(**parsed));
          pump_in(*c);
        });
      });
    }
  }

  static void on_message(SoupWebsocketConnection* ws, gint type, GBytes* message, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    auto it = self->connections.find(ws);
    if (it == self->connections.end()) return;
    Ipc& c = *it->second;
    gsize size = g_bytes_get_size(message);
    // Within the session's quota: its header was admitted.
    c.inbox.push_back(g_bytes_ref(message));
    c.inbox_bytes += size;
    self->pump_in(c);
  }

  static void on_closed(SoupWebsocketConnection* ws, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->forget(ws);
  }

  void forget(SoupWebsocketConnection* ws) {
    auto it = connections.find(ws);
    if (it == connections.end()) return;
    std::shared_ptr<Ipc> c = it->second;
    connections.erase(it);
    c->closed = true;
    // The stream may outlive this server: it reads nothing more.
    c->meter->refused = true;
    c->meter->admit = nullptr;
    shell.close_session(c->session);
    std::size_t held = c->outbox_bytes + c->inbox_bytes;
    for (GBytes* frame : c->inbox) g_bytes_unref(frame);
    c->inbox.clear();
    c->outbox.clear();
    if (auto s = sessions.find(c->session_id); s != sessions.end() && --s->second.sockets <= 0) {
      s->second.sockets = 0;
      s->second.expires = now_us() + us(limits.session_grace);
    }
    g_signal_handlers_disconnect_by_data(ws, this);
    g_object_unref(ws);
    // After a flood the freed queues go back to the system.
    if (held > (1u << 20)) ::malloc_trim(0);
  }

  // Frames up to this size are read on the loop: a few milliseconds at most.
  static constexpr gsize kReadOnLoop = 64 * 1024;
  // How long a socket being closed waits for its peer's answer.
  static constexpr std::chrono::milliseconds kCloseGrace{1000};
  // What a socket reads in one go before the rest of the loop has its turn.
  static constexpr std::size_t kReadTurn = 256 * 1024;
  // Frames past this size (a large picture pasted, say) are read one at a time, beside the rest.
  static constexpr gsize kHugeFrame = 8 * 1024 * 1024;
  // Calls of one socket running or queued at once; the page's own stay far below.
  static constexpr std::size_t kMaxOpenCalls = 256;
  static constexpr std::string_view kReplyStart = R"({"kind":"reply")";

  Shell& shell;
  ServeLimits limits;
  SoupServer* server = nullptr;
  GMainContext* context = nullptr;
  GSocket* listener = nullptr;
  GSource* accept_source = nullptr;
  GSource* retry_source = nullptr;
  GSource* sweep_source = nullptr;
  GSource* outbox_source = nullptr;
  bool accept_failing = false;
  std::map<GIOStream*, Conn> conns;

  const std::string token;  // the first launch address's
  std::mutex tokens_mutex;
  std::map<std::string, gint64> unused_tokens;  // token -> when it runs out
  std::set<std::string> expired_tokens;         // tokens that ran out unused, a bounded few
  static constexpr std::size_t kExpiredKept = 256;
  const std::string command;                   // how the user starts serve mode again
  std::map<std::string, WebSession> sessions;  // by cookie
  std::uint16_t port = 0;
  std::map<SoupWebsocketConnection*, std::shared_ptr<Ipc>> connections;
  std::size_t frame_peak = 0;  // the most frame bytes one session held at once
  // Reads large frames; last, so that it finishes its work before the rest goes.
  ThreadPool readers{2};
  ThreadPool huge_readers{1};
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
    log::warn(kLogTarget, "每个请求之后连接都将关闭: {}", kept.error());
  g_signal_connect(d.server, "request-finished", G_CALLBACK(&Impl::on_finished), impl_.get());
  g_signal_connect(d.server, "request-aborted", G_CALLBACK(&Impl::on_finished), impl_.get());

  {
    std::lock_guard lock(d.tokens_mutex);
    d.unused_tokens[d.token] = now_us() + Impl::us(d.limits.token_lifetime);
  }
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
  for (GSource** source : {&d.accept_source, &d.retry_source, &d.sweep_source, &d.outbox_source}) {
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
std::size_t ServeServer::frame_bytes_peak() const { return impl_->frame_peak; }

std::string ServeServer::new_address() {
  std::string token = random_hex(32);
  {
    std::lock_guard lock(impl_->tokens_mutex);
    impl_->unused_tokens[token] = now_us() + Impl::us(impl_->limits.token_lifetime);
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
  auto outcome = SingleInstance::acquire(paths::data_dir(), instance_socket_path(paths::data_dir()), launch,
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
  if (!outcome->refused.empty()) {
    log::warn(kLogTarget, "[single-instance] {}", outcome->refused);
    std::fprintf(stderr, "%s\n", outcome->refused.c_str());
    return false;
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
