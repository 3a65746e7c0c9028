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

class PageServer {
 public:
  // `csp`: the configured directives in order ("default-src 'self'", ...).
  PageServer(const config::AssetSet& assets, std::vector<std::string> csp);

  // `raw_path`: the request path, still percent-encoded.
  HttpResponse serve(std::string_view raw_path) const;

  // The policy sent with the HTML page of `key`.
  std::string policy_for(std::string_view key) const;

 private:
  const config::AssetSet& assets_;
  std::vector<std::string> csp_;
};

// The content type of a file by its extension, or none for an unknown one.
std::optional<std::string> content_type_for_extension(std::string_view path);
// The content type by extension, else guessed from the first bytes.
std::string content_type_for(std::string_view path, std::string_view data);

}  // namespace lorewell::shell
