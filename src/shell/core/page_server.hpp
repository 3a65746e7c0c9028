// The page server of the application's own origin: answers every path from the embedded asset
// table, falling back to "index.html" for a path it does not hold, and sends HTML pages with the
// content security policy extended by the build's script hashes. Stateless after construction;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"
#include "shell/core/http.hpp"

namespace lorewell::shell {

// Where the page is served from, as the browser sees it. The configured policy names the
// window's own origin; a page served from another one (serve mode) gets that origin in its
// place, and connect-src gains the command socket of the host that has one.
struct PageOrigin {
  std::string origin;  // "http://127.0.0.1:4711"; empty: the configured origin
  std::string socket;  // "ws://127.0.0.1:4711/ipc"; empty: none
};

class PageServer {
 public:
  // `csp`: the configured directives in order ("default-src 'self'", ...); `own_origin`: the
  // origin they name for the page itself.
  PageServer(const config::AssetSet& assets, std::vector<std::string> csp, std::string own_origin = {});

  // `raw_path`: the request path, still percent-encoded.
  HttpResponse serve(std::string_view raw_path, const PageOrigin& where = {}) const;

  // The policy sent with the HTML page of `key`.
  std::string policy_for(std::string_view key, const PageOrigin& where = {}) const;

 private:
  const config::AssetSet& assets_;
  std::vector<std::string> csp_;
  std::string own_origin_;
};

// The content type of a file by its extension, or none for an unknown one.
std::optional<std::string> content_type_for_extension(std::string_view path);
// The content type by extension, else guessed from the first bytes.
std::string content_type_for(std::string_view path, std::string_view data);

}  // namespace lorewell::shell
