// Request and response values of the page's own origin. Both hosts turn their transport's request
// (a custom-scheme request of the web view, an HTTP request of the loopback server) into an
// HttpRequest, ask the shell for the HttpResponse and write it out. Plain values.
#pragma once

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

struct HttpResponse {
  int status = 200;
  // Empty when the body is empty (403, 404).
  std::string content_type;
  // Further headers in order (Content-Security-Policy, Content-Range, Accept-Ranges ...). The
  // host adds Content-Length itself.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

}  // namespace lorewell::shell
