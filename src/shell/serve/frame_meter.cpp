#include "shell/serve/frame_meter.hpp"

#include <algorithm>

namespace lorewell::shell {

namespace {

// Follows the frames of a client's byte stream (RFC 6455 §5.2) as it is read.
struct FrameReader {
  std::shared_ptr<FrameMeter> meter;
  unsigned char head[14] = {};
  std::size_t have = 0;  // header bytes so far
  std::size_t need = 2;  // header bytes this frame has, once its second byte is known
  std::uint64_t payload_left = 0;
  bool control = false;
  bool fin = false;

  // False once a frame was refused.
  bool feed(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      if (payload_left > 0) {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, payload_left));
        payload_left -= take;
        p += take;
        n -= take;
        if (payload_left == 0) frame_done();
        continue;
      }
      head[have++] = *p++;
      --n;
      if (have == 2) {
        unsigned len7 = head[1] & 0x7f;
        need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head[1] & 0x80) ? 4 : 0);
      }
      if (have < 2 || have < need) continue;
      std::uint64_t len = head[1] & 0x7f;
      if (len == 126) {
        len = (std::uint64_t{head[2]} << 8) | head[3];
      } else if (len == 127) {
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | head[i];
      }
      control = (head[0] & 0x08) != 0;
      fin = (head[0] & 0x80) != 0;
      have = 0;
      need = 2;
      // Control frames are short and taken at once by the library; data frames are counted.
      if (!control) {
        if (meter->refused || !meter->admit || !meter->admit(len)) {
          meter->refused = true;
          return false;
        }
        meter->pending += len;
      }
      payload_left = len;
      if (len == 0) frame_done();
    }
    return true;
  }

  void frame_done() {
    if (!control && fin) meter->pending = 0;
  }
};

struct MeteredInput {
  GInputStream parent;
  GPollableInputStream* base;  // a reference held
  FrameReader* reader;
  std::size_t turn;
  std::size_t taken = 0;  // bytes read in this turn
  bool yielded = false;   // the turn ended; the next one starts on the loop's next round
};

struct MeteredInputClass {
  GInputStreamClass parent_class;
};

void metered_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(MeteredInput, metered_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, metered_input_pollable_init))

#define METERED_INPUT(o) (G_TYPE_CHECK_INSTANCE_CAST((o), metered_input_get_type(), MeteredInput))

void metered_input_init(MeteredInput*) {}

void metered_input_finalize(GObject* object) {
  auto* self = METERED_INPUT(object);
  g_clear_object(&self->base);
  delete self->reader;
  self->reader = nullptr;
  G_OBJECT_CLASS(metered_input_parent_class)->finalize(object);
}

// Reads what the turn and the meter allow; a refused stream reads nothing again.
gssize metered_read(MeteredInput* self, void* buffer, gsize count, gboolean blocking, GCancellable* cancellable,
                    GError** error) {
  if (self->reader->meter->ended) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "closed by the server");
    return -1;
  }
  if (self->reader->meter->refused) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "refused");
    return -1;
  }
  if (!blocking && self->taken >= self->turn) {
    self->yielded = true;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "turn over");
    return -1;
  }
  gsize n = blocking ? count : std::min(count, self->turn - self->taken);
  gssize got = blocking ? g_input_stream_read(G_INPUT_STREAM(self->base), buffer, n, cancellable, error)
                        : g_pollable_input_stream_read_nonblocking(self->base, buffer, n, cancellable, error);
  if (got <= 0) return got;
  self->taken += static_cast<std::size_t>(got);
  // A refused frame's first bytes go to the library, which holds no more than this one read.
  self->reader->feed(static_cast<const unsigned char*>(buffer), static_cast<std::size_t>(got));
  return got;
}

gssize metered_input_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  return metered_read(METERED_INPUT(stream), buffer, count, TRUE, cancellable, error);
}

gboolean metered_input_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

void metered_input_class_init(MeteredInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = metered_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = metered_input_read;
  // The connection is closed as a whole, by its own stream.
  G_INPUT_STREAM_CLASS(klass)->close_fn = metered_input_close;
}

gboolean metered_can_poll(GPollableInputStream*) { return TRUE; }

gboolean metered_is_readable(GPollableInputStream* stream) {
  auto* self = METERED_INPUT(stream);
  if (self->reader->meter->ended) return TRUE;
  if (self->reader->meter->refused) return FALSE;
  return self->yielded || g_pollable_input_stream_is_readable(self->base);
}

GSource* metered_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  auto* self = METERED_INPUT(stream);
  // The library waits for the stream again: its next reads are a new turn.
  self->taken = 0;
  const FrameMeter& meter = *self->reader->meter;
  if (meter.refused && !meter.ended) {
    // Looks again a little later whether the owner has ended the stream.
    GSource* later = g_pollable_source_new(G_OBJECT(stream));
    g_source_set_ready_time(later, g_get_monotonic_time() + 100'000);
    return later;
  }
  if (self->yielded || meter.ended) {
    self->yielded = false;
    GSource* next_round = g_pollable_source_new(G_OBJECT(stream));
    g_source_set_ready_time(next_round, 0);
    return next_round;
  }
  GSource* child = g_pollable_input_stream_create_source(self->base, cancellable);
  GSource* source = g_pollable_source_new_full(stream, child, cancellable);
  g_source_unref(child);
  return source;
}

gssize metered_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return metered_read(METERED_INPUT(stream), buffer, count, FALSE, nullptr, error);
}

void metered_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = metered_can_poll;
  iface->is_readable = metered_is_readable;
  iface->create_source = metered_create_source;
  iface->read_nonblocking = metered_read_nonblocking;
}

// The connection with its input metered; output, closing and the rest are the base's.
struct MeteredStream {
  GIOStream parent;
  GIOStream* base;      // a reference held
  GInputStream* input;  // a MeteredInput
};

struct MeteredStreamClass {
  GIOStreamClass parent_class;
};

G_DEFINE_TYPE(MeteredStream, metered_stream, G_TYPE_IO_STREAM)

#define METERED_STREAM(o) (G_TYPE_CHECK_INSTANCE_CAST((o), metered_stream_get_type(), MeteredStream))

void metered_stream_init(MeteredStream*) {}

void metered_stream_finalize(GObject* object) {
  auto* self = METERED_STREAM(object);
  g_clear_object(&self->input);
  g_clear_object(&self->base);
  G_OBJECT_CLASS(metered_stream_parent_class)->finalize(object);
}

GInputStream* metered_stream_get_input(GIOStream* stream) { return METERED_STREAM(stream)->input; }

GOutputStream* metered_stream_get_output(GIOStream* stream) {
  return g_io_stream_get_output_stream(METERED_STREAM(stream)->base);
}

gboolean metered_stream_close(GIOStream* stream, GCancellable* cancellable, GError** error) {
  return g_io_stream_close(METERED_STREAM(stream)->base, cancellable, error);
}

// Closing a socket does not block: it is done at once, not on a thread of its own.
void metered_stream_close_async(GIOStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                                gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  GError* error = nullptr;
  if (metered_stream_close(stream, cancellable, &error)) g_task_return_boolean(task, TRUE);
  else g_task_return_error(task, error);
  g_object_unref(task);
}

gboolean metered_stream_close_finish(GIOStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void metered_stream_class_init(MeteredStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = metered_stream_finalize;
  GIOStreamClass* io = G_IO_STREAM_CLASS(klass);
  io->get_input_stream = metered_stream_get_input;
  io->get_output_stream = metered_stream_get_output;
  io->close_fn = metered_stream_close;
  io->close_async = metered_stream_close_async;
  io->close_finish = metered_stream_close_finish;
}

}  // namespace

GIOStream* metered_stream_new(GIOStream* base, std::shared_ptr<FrameMeter> meter, std::size_t turn) {
  auto* input = static_cast<MeteredInput*>(g_object_new(metered_input_get_type(), nullptr));
  input->base = G_POLLABLE_INPUT_STREAM(g_object_ref(g_io_stream_get_input_stream(base)));
  input->reader = new FrameReader{std::move(meter)};
  input->turn = std::max<std::size_t>(turn, 1);
  auto* stream = static_cast<MeteredStream*>(g_object_new(metered_stream_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(base));
  stream->input = G_INPUT_STREAM(input);
  return G_IO_STREAM(stream);
}

std::size_t structure_count(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (in_string) {
      if (ch == '\\') ++i;
      else if (ch == '"') in_string = false;
      continue;
    }
    switch (ch) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
      case ',':
      case ':':
        if (++count > limit) return count;
        break;
      default:
        break;
    }
  }
  return count;
}

}  // namespace lorewell::shell
