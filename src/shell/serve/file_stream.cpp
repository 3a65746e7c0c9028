/*
 * Answers HTTP requests through libsoup, sending in-memory bodies whole and file bodies as a chain
 * of alternating reads and writes. send_response sets the status and headers, then hands a file to
 * a FileStream, which pauses the message and reads on a worker thread. Each successful read comes
 * back to the main loop, appends its piece and unpauses the message; the wrote-chunk signal then
 * starts the next read. The stream frees itself once the message has finished and no read is
 * running.
 */
#include "shell/serve/file_stream.hpp"

#include "shell/core/owned_bytes.hpp"
#include "util/log.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell::serve";

// One answer being read from its file.
struct FileStream {
  static constexpr std::size_t kPiece = 256 * 1024;

  SoupServerMessage* msg;  // a reference held
  std::shared_ptr<const FileBody> file;
  // The worker owns cursor, piece and ok while reading is true; the main loop touches them only
  // when it is false.
  FileBody::Cursor cursor;
  std::string piece;
  bool ok = true;
  bool reading = false;
  bool finished = false;

  static void start(SoupServerMessage* msg, std::shared_ptr<const FileBody> file, bool head) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    // Set before the early return, so a HEAD answer and an empty file still carry their length.
    soup_message_headers_set_content_length(headers, static_cast<goffset>(file->size()));
    if (head || file->size() == 0) return;
    auto* s = new FileStream{SOUP_SERVER_MESSAGE(g_object_ref(msg)), std::move(file)};
    // Written pieces are let go of.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&FileStream::on_wrote_chunk), s);
    g_signal_connect(msg, "finished", G_CALLBACK(&FileStream::on_finished), s);
    // No piece is ready yet, so the message has to wait; on_read unpauses it once there is one.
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
    // The running task holds its own reference, so this one can go.
    g_object_unref(task);
  }

  static void on_read(GObject*, GAsyncResult*, gpointer data) {
    auto* s = static_cast<FileStream*>(data);
    s->reading = false;
    // The message ended during this read, and on_finished left the freeing to this call.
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
    // After the last piece at_end holds, so no further read starts.
    if (!s->reading && !s->finished && !s->file->at_end(s->cursor)) s->read_next();
  }

  static void on_finished(SoupServerMessage*, gpointer data) {
    auto* s = static_cast<FileStream*>(data);
    s->finished = true;
    // Must come before release, which frees s: a later signal would otherwise reach freed memory.
    g_signal_handlers_disconnect_by_data(s->msg, s);
    if (!s->reading) s->release();
  }

  void release() {
    g_object_unref(msg);
    delete this;
  }
};

}  // namespace

HttpRequest page_request(SoupServerMessage* msg, const char* socket_path) {
  HttpRequest request;
  request.method = soup_server_message_get_method(msg);
  // Still percent-encoded (the server keeps raw paths): each reader decodes once.
  const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
  request.path = raw && *raw ? raw : "/";
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  if (const char* range = soup_message_headers_get_one(headers, "Range"); range && *range) request.range = range;
  soup_message_headers_remove(headers, "Range");
  const char* host = soup_message_headers_get_one(headers, "Host");
  request.origin = std::string("http://") + (host ? host : "");
  request.socket = std::string("ws://") + (host ? host : "") + socket_path;
  return request;
}

void send_response(SoupServerMessage* msg, HttpResponse r, bool head) {
  soup_server_message_set_status(msg, r.status, nullptr);
  auto* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  // Replaces rather than appends, so a Content-Type already among r.headers gives way to this one.
  if (!r.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  // With a file set, r.body is not sent.
  if (r.file) return FileStream::start(msg, std::move(r.file), head);
  GBytes* body = owned_bytes(std::move(r.body));
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
  g_bytes_unref(body);
}

}  // namespace lorewell::shell
