// The asset protocol: serves files under the application-data directory to the page at the
// address "/asset/<percent-encoded absolute path>". The path is canonicalised (symlinks resolved)
// and checked component by component against the data directory; a file outside, a malformed
// path or an unreadable file answers 403, a missing file 404, both with an empty body and a log
// line. Byte ranges answer 206 (one range) or multipart/byteranges (several). Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/http.hpp"

namespace lorewell::shell {

inline constexpr std::string_view kAssetPrefix = "/asset/";

class AssetProtocol {
 public:
  explicit AssetProtocol(std::filesystem::path root);

  // `encoded_path`: what follows kAssetPrefix in the request path, still percent-encoded.
  HttpResponse serve(std::string_view encoded_path, const std::optional<std::string>& range) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The address of a file under the asset protocol, as the page's helper builds it.
std::string asset_url(const std::filesystem::path& file);

// Percent-decoding of a path; none for a malformed escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace lorewell::shell
