// A scripted stand-in for a model service: an HTTP/1.1 server on 127.0.0.1 with an ephemeral
// port that answers each request with the next scripted response, written piece by piece (one
// HTTP chunk and one send per piece, with an optional pause before each), and records every
// request it was sent (request line, headers, body) for byte-exact checks. A response can end
// normally, break off mid-stream, or never come at all; the server can also stop accepting, so
// that connecting hangs. The helpers below script the Ollama NDJSON and the OpenAI-compatible SSE
// formats. Thread-safe; the destructor ends every connection, hung ones included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lorewell::testing {

struct FakeResponse {
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds delay{0};  // pause before this piece is sent
  };
  enum class Ending {
    Complete,  // the last chunk and the end of the body
    Cut,       // the connection closes before the body is complete
    Hang,      // the body stays open until the server is destroyed
  };

  int status = 200;
  std::string content_type = "application/x-ndjson";
  std::vector<Piece> pieces;
  Ending ending = Ending::Complete;
  // Reads the request and never answers it.
  bool silent = false;
  // Sent with Content-Length instead of chunked (error bodies).
  bool fixed_length = false;
  // After the pieces, the last one again and again until the client goes or the server stops (a
  // client without a bound ends the test too: after 256 MiB the body ends).
  bool endless = false;

  FakeResponse& pause(std::chrono::milliseconds delay);  // delay before every piece
};

struct RecordedRequest {
  std::string method;
  std::string target;
  // The request head as received, up to and including the blank line.
  std::string head;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeModelServer {
 public:
  FakeModelServer();
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  // "http://127.0.0.1:PORT".
  std::string url() const;
  std::uint16_t port() const { return port_; }

  // Queues a response; requests take them in order, and once the queue is used up the last one
  // answers every later request.
  void respond(FakeResponse response);
  // Every later connection hangs while connecting: the server stops accepting and fills its
  // listen queue.
  void stop_accepting();

  std::vector<RecordedRequest> requests() const;
  // Waits until `count` requests have arrived; false after the timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  void accept_loop();
  void serve(int fd);
  bool send_all(int fd, std::string_view bytes);
  // Sleeps for `delay` or until the server stops; false when stopping.
  bool pause(std::chrono::milliseconds delay);
  FakeResponse next_response();

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<int> queue_fillers_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool accepting_ = true;
  std::deque<FakeResponse> responses_;
  std::optional<FakeResponse> last_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// ---- The two wire formats ---------------------------------------------------------------------
// Framed as tests/support/model-wire.json describes them; the browser tests' service reads the same
// file. A missing or malformed file throws at the first frame.

namespace ollama {
// One NDJSON line: {"model":"m","message":{"role":"assistant","content":...},"done":false}\n
std::string line(std::string_view content);
// The closing line: {"model":"m","message":{"role":"assistant","content":""},"done":true}\n
std::string done_line();
// A piece per content, then the closing line (when `done`).
FakeResponse stream(const std::vector<std::string>& contents, bool done = true);
}  // namespace ollama

namespace openai {
// One event: data: {"choices":[{"index":0,"delta":{"content":...}}]}\n\n
std::string event(std::string_view content);
// The closing event: data: [DONE]\n\n
std::string done_event();
// An event per content, then "data: [DONE]".
FakeResponse stream(const std::vector<std::string>& contents);
}  // namespace openai

// A response with an error status and a fixed-length body, in the services' error content type
// (JSON) unless another is given.
FakeResponse error_response(int status, std::string body);
FakeResponse error_response(int status, std::string body, std::string content_type);
// A response made of the given raw pieces, in the given content type.
FakeResponse raw_stream(const std::vector<std::string>& pieces, std::string content_type);

}  // namespace lorewell::testing
