// Request and response values of the page's own origin. Both hosts turn their transport's request
// (a custom-scheme request of the web view, an HTTP request of the loopback server) into an
// HttpRequest, ask the shell for the HttpResponse and write it out. Plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorewell::shell {

struct HttpRequest {
  std::string method = "GET";
  // The path as it arrived: still percent-encoded, without the query or fragment.
  std::string path;
  // The Range header, when the request carries one.
  std::optional<std::string> range;
  // The page's origin as the browser addressed it ("http://127.0.0.1:4711"), and the command
  // socket's address; empty where the host has the configured origin and no socket.
  std::string origin;
  std::string socket;
};

// A body that stays in its file until it is sent: the host reads it in pieces. Its parts are
// literal text (a multipart section head) or byte ranges of the file. Owns the descriptor.
struct FileBody {
  struct Part {
    std::string text;          // sent as it is when length is 0
    std::uint64_t offset = 0;  // else `length` bytes of the file from here
    std::uint64_t length = 0;
  };
  // Where reading has got to.
  struct Cursor {
    std::size_t part = 0;
    std::uint64_t done = 0;  // within the part
  };

  explicit FileBody(int fd) : fd(fd) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  std::uint64_t size() const;
  bool at_end(const Cursor& c) const { return c.part >= parts.size(); }
  // Appends the next piece of at most `max` bytes to `out` and moves the cursor on; false when
  // the file cannot be read (it shrank, say). Any thread, one reader per cursor.
  bool read(Cursor& c, std::size_t max, std::string& out) const;

  int fd;
  std::vector<Part> parts;
};

struct HttpResponse {
  int status = 200;
  // Empty when the body is empty (403, 404).
  std::string content_type;
  // Further headers in order (Content-Security-Policy, Content-Range, Accept-Ranges ...). The
  // host adds Content-Length itself.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set instead of body when the answer comes from a file; size() is its length.
  std::shared_ptr<const FileBody> file;

  // Reads a file body into `body`, for a host that sends answers whole. False when it cannot be read.
  bool read_whole_body();

  // The first header of that name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

}  // namespace lorewell::shell
