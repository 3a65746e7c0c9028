#include "shell/serve/connection_gate.hpp"

#include <netinet/tcp.h>
#include <unistd.h>

#include "util/log.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell::serve";

// An IPv4 socket address as the kernel holds it; false for anything else.
bool native_address(GSocketAddress* address, sockaddr_in& out) {
  return address && G_IS_INET_SOCKET_ADDRESS(address) && g_socket_address_get_family(address) == G_SOCKET_FAMILY_IPV4 &&
         g_socket_address_to_native(address, &out, sizeof out, nullptr) && out.sin_family == AF_INET;
}

void drop(GSocket* socket) {
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
}

}  // namespace

bool owner_admitted(const std::optional<SocketOwner>& owner, uid_t self) { return owner && owner->uid == self; }

void ConnectionGate::start(GSocket* listener, SoupServer* server, GMainContext* context) {
  listener_ = listener;
  server_ = server;
  context_ = context;
  watch_listener();
}

void ConnectionGate::stop() {
  for (GSource** source : {&accept_source_, &retry_source_}) {
    if (!*source) continue;
    g_source_destroy(*source);
    g_source_unref(*source);
    *source = nullptr;
  }
  // Streams the library still holds must not report back to a server that is gone.
  for (auto& [stream, conn] : conns_) {
    g_object_weak_unref(G_OBJECT(stream), &ConnectionGate::stream_gone, this);
    g_socket_shutdown(conn.socket, TRUE, TRUE, nullptr);
  }
  conns_.clear();
}

void ConnectionGate::watch_listener() {
  accept_source_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
  g_source_set_callback(accept_source_, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer self) -> gboolean {
                          return static_cast<ConnectionGate*>(self)->accept_ready();
                        }),
                        this, nullptr);
  g_source_attach(accept_source_, context_);
}

gboolean ConnectionGate::accept_ready() {
  for (;;) {
    GError* error = nullptr;
    GSocket* socket = g_socket_accept(listener_, nullptr, &error);
    if (!socket) {
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        g_error_free(error);
        accept_failing_ = false;
        return G_SOURCE_CONTINUE;
      }
      if (!accept_failing_) log::warn(kLogTarget, "无法接受连接，稍后重试: {}", error->message);
      accept_failing_ = true;
      g_error_free(error);
      // Accepting pauses and resumes: the descriptors come back as connections close.
      g_source_unref(accept_source_);
      accept_source_ = nullptr;
      retry_source_ = g_timeout_source_new(static_cast<guint>(limits_.accept_retry.count()));
      g_source_set_callback(
          retry_source_,
          [](gpointer self_ptr) -> gboolean {
            auto* self = static_cast<ConnectionGate*>(self_ptr);
            g_source_unref(self->retry_source_);
            self->retry_source_ = nullptr;
            self->watch_listener();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(retry_source_, context_);
      return G_SOURCE_REMOVE;
    }
    accept_failing_ = false;
    admit(socket);
  }
}

void ConnectionGate::close(Connection& conn) {
  conn.closing = true;
  conn.deadline = 0;
  g_socket_shutdown(conn.socket, TRUE, TRUE, nullptr);
}

void ConnectionGate::admit(GSocket* socket) {
  GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
  GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
  sockaddr_in peer{}, own{};
  bool addressed = native_address(remote, peer) && native_address(local, own);
  if (local) g_object_unref(local);
  // The server is this user's alone: the kernel names the owner of the peer's very socket (its
  // address and port with ours); another user's program, or any doubt, gets not a single answer.
  auto owner = addressed ? tcp_socket_owner(peer, own) : std::nullopt;
  if (!owner_admitted(owner, ::getuid())) {
    if (remote) g_object_unref(remote);
    log::warn(kLogTarget, "拒绝其他用户的连接");
    return drop(socket);
  }
  std::size_t waiting = 0, with_session = 0;
  Connection* oldest = nullptr;
  for (auto& [stream, conn] : conns_) {
    if (conn.closing) continue;
    if (conn.session) {
      ++with_session;
    } else {
      ++waiting;
      if (!oldest || conn.accepted < oldest->accepted) oldest = &conn;
    }
  }
  if (with_session >= limits_.max_session_connections + limits_.max_connections) {
    if (remote) g_object_unref(remote);
    log::warn(kLogTarget, "连接过多，已关闭新连接");
    return drop(socket);
  }
  // Connections without a session cannot hold the door: the oldest makes room.
  if (waiting >= limits_.max_connections && oldest) close(*oldest);
  // A reply's head and body leave in separate writes; on a kept connection Nagle's rule would
  // hold the body until the peer's delayed acknowledgement of the head.
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);  // the stream holds it
  local = g_socket_get_local_address(socket, nullptr);
  std::int64_t now = g_get_monotonic_time();
  conns_.emplace(G_IO_STREAM(stream), Connection{socket, peer, now, now + micros(limits_.pre_session_lifetime)});
  g_object_weak_ref(G_OBJECT(stream), &ConnectionGate::stream_gone, this);
  soup_server_accept_iostream(server_, G_IO_STREAM(stream), local, remote, nullptr);
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
  g_object_unref(stream);  // the server holds it while the connection lives
}

void ConnectionGate::stream_gone(gpointer self, GObject* stream) {
  static_cast<ConnectionGate*>(self)->conns_.erase(reinterpret_cast<GIOStream*>(stream));
}

// Its own socket, or else its peer's exact address (unique among open connections, whose other
// end is always this server's).
Connection* ConnectionGate::of(SoupServerMessage* msg) {
  if (GSocket* socket = soup_server_message_get_socket(msg)) {
    for (auto& [stream, conn] : conns_)
      if (conn.socket == socket) return &conn;
  }
  sockaddr_in peer{};
  if (!native_address(soup_server_message_get_remote_address(msg), peer)) return nullptr;
  for (auto& [stream, conn] : conns_)
    if (conn.remote.sin_port == peer.sin_port && conn.remote.sin_addr.s_addr == peer.sin_addr.s_addr) return &conn;
  return nullptr;
}

void ConnectionGate::sweep(std::int64_t now) {
  for (auto& [stream, conn] : conns_) {
    if (conn.deadline == 0 || now < conn.deadline) continue;
    close(conn);
  }
}

}  // namespace lorewell::shell
