/*
 * Serves scripted HTTP responses over real loopback sockets. One acceptor thread polls the
 * listening socket together with a wake pipe and starts a thread per connection, which reads one
 * request, records it, takes the next scripted response, writes it out and closes. The flags, the
 * script, the recorded requests and the list of open sockets are shared under one mutex, and one
 * condition variable announces both a new request and the stop. The response builders take their
 * framing from a JSON description, so a test scripts plain texts and the server sends finished
 * bytes.
 */
#include "support/fake_model_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/source_paths.hpp"

namespace lorewell::testing {

namespace {

using Json = nlohmann::ordered_json;  // key order is part of the bytes on the wire

// The wire description shared with the browser tests, read once.
const Json& wire() {
  // Initialization of a local static is thread-safe, so connection threads can call this too. If
  // the read throws, the static stays unset and the next call tries again.
  static const Json description = [] {
    const auto path = source_dir() / "tests/support/model-wire.json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("fake server: cannot read " + path.string());
    return Json::parse(in);
  }();
  return description;
}

const Json& kind(const char* name) { return wire().at("kinds").at(name); }

// A string payload goes out as it is, without JSON quotes, which lets a closing marker such as
// [DONE] be plain text; any other payload is serialized.
std::string frame(const Json& k, const Json& payload) {
  const Json& f = k.at("frame");
  return f.at("before").get<std::string>() + (payload.is_string() ? payload.get<std::string>() : payload.dump()) +
         f.at("after").get<std::string>();
}

std::string piece(const char* name, std::string_view text) {
  const Json& k = kind(name);
  // A copy, since the description is shared and constant; "text" holds a JSON pointer to the place
  // in it where the content goes. The content must be valid UTF-8, or dump() throws when the piece
  // is framed.
  Json payload = k.at("piece");
  payload[Json::json_pointer(k.at("text").get<std::string>())] = std::string(text);
  return frame(k, payload);
}

std::string closing(const char* name) { return frame(kind(name), kind(name).at("end")); }

FakeResponse kind_stream(const char* name, const std::vector<std::string>& texts, bool with_end) {
  FakeResponse r;
  r.content_type = kind(name).at("contentType").get<std::string>();
  for (const auto& t : texts) r.pieces.push_back({piece(name, t)});
  if (with_end) r.pieces.push_back({closing(name)});
  return r;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Scripted";
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Reads the request head and its Content-Length body; false when the peer goes away first.
bool read_request(int fd, RecordedRequest& req) {
  std::string data;
  char buf[16384];
  std::size_t head_end;
  // The head may arrive over several reads, and the read that completes it may already hold part
  // of the body.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  req.head = data.substr(0, head_end + 4);
  std::size_t line_end = req.head.find("\r\n");
  std::string request_line = req.head.substr(0, line_end);
  std::size_t sp1 = request_line.find(' ');
  // For "POST /api/chat HTTP/1.1" the spaces are at 4 and 14, so the target is the 9 characters
  // from 5.
  std::size_t sp2 = request_line.find(' ', sp1 + 1);
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t length = 0;
  // The last header's line break is the one at head_end, so the step past it ends the loop. With
  // "GET / HTTP/1.1" and "Host: x", pos starts at 16, head_end is 23, and pos then becomes 25.
  for (std::size_t pos = line_end + 2; pos < head_end;) {
    std::size_t next = req.head.find("\r\n", pos);
    std::string_view line(req.head.data() + pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      req.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
      if (lower(line.substr(0, colon)) == "content-length") length = std::stoul(req.headers.back().second);
    }
    pos = next + 2;
  }
  req.body = data.substr(head_end + 4);
  // Without a Content-Length header the length stays 0, and the body is just what came along with
  // the head.
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

FakeResponse& FakeResponse::pause(std::chrono::milliseconds delay) {
  // Reaches only the pieces present now; one added afterwards keeps its own delay.
  for (auto& p : pieces) p.delay = delay;
  return *this;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  return std::nullopt;
}

FakeModelServer::FakeModelServer() {
  (void)wire();  // a missing description fails the test here, not on a connection's thread
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("fake server: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below, so servers in
  // parallel tests don't collide.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("fake server: bind");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listening socket and the pipe set up above.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeModelServer::~FakeModelServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutdown ends a blocked recv or send but leaves the descriptor open; the connection's own
    // thread closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // The acceptor sleeps in poll, which the condition variable can't interrupt; the byte in the
  // pipe does.
  char c = 1;
  (void)!::write(wake_pipe_[1], &c, 1);
  // The acceptor must end first: it is what adds to connections_, so the loop below would
  // otherwise walk a growing vector.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  for (int fd : queue_fillers_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FakeModelServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeModelServer::respond(FakeResponse response) {
  std::lock_guard lock(mutex_);
  responses_.push_back(std::move(response));
}

void FakeModelServer::stop_accepting() {
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
  }
  // The acceptor may be in a poll that still watches the listening socket; this byte sends it
  // round to read accepting_ again.
  char c = 0;
  (void)!::write(wake_pipe_[1], &c, 1);
  // A listen queue of one, taken by a connection nobody accepts: later handshakes get no answer.
  ::listen(listen_fd_, 0);
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  (void)::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::lock_guard lock(mutex_);
  // Kept open until the destructor, so that it goes on occupying its place in the queue.
  queue_fillers_.push_back(filler);
}

std::vector<RecordedRequest> FakeModelServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeModelServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so requests that arrived earlier count. A request
  // counts once it has been read in full, whether or not it is answered.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeModelServer::accept_loop() {
  for (;;) {
    bool accepting;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      accepting = accepting_;
    }
    pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0}};
    // When not accepting, only the pipe is polled; the second entry's revents stays 0 and the
    // check further down skips the accept.
    if (::poll(fds, accepting ? 2 : 1, -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      char c;
      (void)!::read(wake_pipe_[0], &c, 1);
      // One byte is taken per wake-up, then both flags are read afresh at the top.
      continue;
    }
    if (!(fds[1].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    // The stop may have come after the check at the top. The destructor has then already gone
    // through open_fds_ and would never shut this socket down, so its thread must not start.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Listed before the thread starts, since serve() erases this entry at its end and relies on
    // finding it.
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

FakeResponse FakeModelServer::next_response() {
  std::lock_guard lock(mutex_);
  // With A and B queued, four requests get A, B, B, B. Concurrent connections are served in the
  // order they reach this lock.
  if (!responses_.empty()) {
    last_ = std::move(responses_.front());
    responses_.pop_front();
  }
  if (!last_) {
    const Json& unscripted = wire().at("unscripted");
    return error_response(unscripted.at("status").get<int>(), unscripted.at("body").dump());
  }
  return *last_;
}

bool FakeModelServer::send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error return instead of a SIGPIPE that would kill the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FakeModelServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // A notification for a new request also wakes this wait, but the predicate sends it back to
  // sleep for the remaining time. A zero delay just checks for the stop.
  if (delay.count() > 0) changed_.wait_for(lock, delay, [&] { return stopping_; });
  return !stopping_;
}

void FakeModelServer::serve(int fd) {
  auto hang = [&] {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_; });
  };
  RecordedRequest req;
  if (read_request(fd, req)) {
    {
      std::lock_guard lock(mutex_);
      // Recorded before any answer is sent, so a client holding its reply can count on finding the
      // request in requests().
      requests_.push_back(req);
    }
    changed_.notify_all();
    FakeResponse r = next_response();
    if (r.silent) {
      hang();
    } else {
      std::size_t total = 0;
      for (const auto& p : r.pieces) total += p.bytes.size();
      std::string head =
          fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n", r.status, reason(r.status), r.content_type);
      head += r.fixed_length ? fmt::format("Content-Length: {}\r\n", total) : "Transfer-Encoding: chunked\r\n";
      head += "Connection: close\r\n\r\n";
      bool ok = send_all(fd, head);
      for (const auto& p : r.pieces) {
        if (!ok || !pause(p.delay)) break;
        // A chunk is its size in hex, then the bytes: "hello" becomes 5, line break, hello, line
        // break. An empty piece is skipped, as a chunk of size 0 would end the body, but its delay
        // has still passed.
        if (r.fixed_length) ok = send_all(fd, p.bytes);
        else if (!p.bytes.empty()) ok = send_all(fd, fmt::format("{:x}\r\n{}\r\n", p.bytes.size(), p.bytes));
      }
      if (r.endless && !r.pieces.empty() && !r.fixed_length) {
        const std::string& last = r.pieces.back().bytes;
        const std::string chunk = fmt::format("{:x}\r\n{}\r\n", last.size(), last);
        // The limit is 268,435,456 bytes of repeated content, chunk framing not counted. The zero
        // pause is there to notice the stop between sends.
        for (std::size_t sent = 0; ok && sent < (256u << 20) && pause(std::chrono::milliseconds(0));
             sent += last.size())
          ok = send_all(fd, chunk);
      }
      // The zero-size chunk marks a complete body. With Cut it is left out, so the client sees the
      // connection close in the middle of a chunked body.
      if (ok && r.ending == FakeResponse::Ending::Complete && !r.fixed_length) send_all(fd, "0\r\n\r\n");
      if (ok && r.ending == FakeResponse::Ending::Hang) hang();
    }
  }
  // Held through the close, so the destructor can't shut down a descriptor number that has already
  // been freed and reused.
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  ::close(fd);
}

namespace ollama {
std::string line(std::string_view content) { return piece("ollama", content); }
std::string done_line() { return closing("ollama"); }
FakeResponse stream(const std::vector<std::string>& contents, bool done) {
  return kind_stream("ollama", contents, done);
}
}  // namespace ollama

namespace openai {
std::string event(std::string_view content) { return piece("openai", content); }
std::string done_event() { return closing("openai"); }
FakeResponse stream(const std::vector<std::string>& contents) { return kind_stream("openai", contents, true); }
}  // namespace openai

FakeResponse error_response(int status, std::string body) {
  return error_response(status, std::move(body), wire().at("error").at("contentType").get<std::string>());
}

FakeResponse error_response(int status, std::string body, std::string content_type) {
  FakeResponse r;
  r.status = status;
  r.content_type = std::move(content_type);
  // Sent with its exact length and no chunk framing, so the body's bytes go out unchanged.
  r.fixed_length = true;
  r.pieces.push_back({std::move(body)});
  return r;
}

FakeResponse raw_stream(const std::vector<std::string>& pieces, std::string content_type) {
  FakeResponse r;
  r.content_type = std::move(content_type);
  // The pieces get no NDJSON or event framing, which allows malformed or oddly split streams; each
  // is still sent as its own HTTP chunk.
  for (const auto& p : pieces) r.pieces.push_back({p});
  return r;
}

}  // namespace lorewell::testing
