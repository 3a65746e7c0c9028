// A loopback HTTP/1.1 server of the tests' own, for the answers a real server does not give on
// demand: any status, a redirect, a connection cut mid-body, a connection closed without an
// answer, a server that accepts and never answers. It listens on 127.0.0.1 on a port the kernel
// picks, serves one connection at a time (each closed after its answer) and records every
// request. The destructor stops it, ending any connection it holds open.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace lorewell::testing {

// One thread of the stub's own runs serve(), which takes a connection through accept,
// read_request, the handler and answer before it accepts the next. The handler therefore runs on
// that thread, not on the test's, and anything it shares with the test needs its own
// synchronization. Only stopping_, the wake pipe and the locked request list pass between the two
// threads while the stub runs.
class HttpStub {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // Pass `name` in lower case, as the map's keys are. An absent header and an empty one both
    // give "".
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };
  struct Response {
    // Trickle: the body one byte at a time, 50 ms apart, until it is sent or the client leaves.
    enum class Kind { Answer, CloseWithoutAnswer, NeverAnswer, CutBody, Trickle };
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Kind kind = Kind::Answer;
  };
  using Handler = std::function<Response(const Request&)>;

  explicit HttpStub(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
      throw std::runtime_error("stub server could not listen");
    // Port 0 let bind choose, so the real port has to be read back, in network byte order, before
    // url() can name it.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // The order matters: the flag is set first, the byte then wakes a poll that has no timeout, and
  // the descriptors are closed only after the join, because the thread still uses them until then.
  // A handler that blocks holds up the destructor too.
  ~HttpStub() {
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  // Returns a copy made under the lock, so the caller can go through it while the server thread
  // appends more.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static Response status(int code, std::string reason, std::string body = {}) {
    Response r;
    r.status = code;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
  }

 private:
  // Waits for the socket to be readable; false when the stub stops first.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      // The wake byte is never read out of the pipe, so once the stub is stopping each later call
      // returns false as well, however deep in a request the thread is.
      return n > 0 && !(fds[1].revents & POLLIN) && !stopping_;
    }
  }

  void send_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      // MSG_NOSIGNAL turns a send to a client that has left into an error return, where SIGPIPE
      // would end the whole test process. A short send just moves `done` on.
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // False means the client left or the stub stopped before the request was complete; serve() then
  // neither records it nor calls the handler.
  bool read_request(int fd, Request& req) {
    std::string data;
    char buf[65536];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd)) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, head_end);
    // One recv may bring part of the body along with the head, so what follows the blank line
    // starts the body.
    std::string rest = data.substr(head_end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // Splits at the first and last space: in "GET /a HTTP/1.1" they are at 3 and 6, so the target
    // is substr(4, 2), "/a".
    auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A header sent twice keeps its last value.
        req.headers[name] = value;
      }
      pos = end + 2;
    }
    // Without Content-Length the body counts as empty; a chunked body is not decoded.
    std::size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    // A client that sent this header may hold its body back until the interim answer comes, and
    // the loop below would wait along with it.
    if (req.header("expect") == "100-continue" && rest.size() < length) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (rest.size() < length) {
      if (!wait_readable(fd)) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      rest.append(buf, static_cast<std::size_t>(n));
    }
    req.body = rest.substr(0, length);
    return true;
  }

  void answer(int fd, const Response& r) {
    using Kind = Response::Kind;
    if (r.kind == Kind::CloseWithoutAnswer) return;
    if (r.kind == Kind::NeverAnswer) {
      // Hold the connection until the client gives up or the stub stops.
      char buf[4096];
      while (wait_readable(fd) && ::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, r.reason);
    // CutBody announces more than it sends: a 3-byte body is declared as 3 * 2 + 100 = 106 bytes,
    // so the client sees the connection end 103 bytes early.
    std::size_t length = r.kind == Kind::CutBody ? r.body.size() * 2 + 100 : r.body.size();
    out += fmt::format("Content-Length: {}\r\nConnection: close\r\n", length);
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    if (r.kind != Kind::Trickle) {
      send_all(fd, out + r.body);
      return;
    }
    send_all(fd, out);
    for (char c : r.body) {
      // Checked before each byte, so a long body doesn't hold up the destructor: 100 bytes would
      // otherwise take about 5 seconds.
      if (stopping_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
    }
  }

  void serve() {
    while (!stopping_) {
      if (!wait_readable(listener_)) return;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Request req;
      if (read_request(fd, req)) {
        {
          // Recorded before the answer goes out, so a client that has its response will find its
          // request in requests(). The lock is released before the handler runs, which may itself
          // call requests().
          std::lock_guard lock(mutex_);
          requests_.push_back(req);
        }
        answer(fd, handler_(req));
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace lorewell::testing
