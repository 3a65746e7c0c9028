// The asset protocol: serves the files the page shows (note images, imported PDFs, the source
// files of notes) at the address "/asset/<percent-encoded absolute path>". The path is decoded
// once and must name a file inside one of those folders of the application-data directory; every
// component is opened without following a link. Anything else (another file of the data
// directory, a path outside, a link, a malformed or unreadable path) answers 403, a missing file
// 404, both with an empty body and a log line. Every answer forbids sniffing and script (a
// content-security policy); the content type comes from a fixed table of image and PDF types.
// A PDF is answered with its viewing copy (services/pdf_view), which runs no script in a viewer;
// one that cannot be drawn answers 422 with the reason as text, never the file itself. Making a
// copy takes a while: a host calls serve off its main loop.
// Byte ranges answer 206 (one range) or multipart/byteranges (several). A body is not read here:
// the answer carries the open file and the parts to send (HttpResponse::file). Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/http.hpp"
#include "util/percent_encoding.hpp"

namespace lorewell::shell {

inline constexpr std::string_view kAssetPrefix = "/asset/";

class AssetProtocol {
 public:
  explicit AssetProtocol(std::filesystem::path root);

  // `encoded_path`: what follows kAssetPrefix in the request path, still percent-encoded.
  HttpResponse serve(std::string_view encoded_path, const std::optional<std::string>& range) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  // The path's components from the served folder on, or none when it names nothing in scope.
  std::optional<std::vector<std::string>> components_in_scope(std::string_view decoded) const;

  std::filesystem::path root_;
  std::vector<std::vector<std::string>> folders_;  // served folders, relative to the root
};

// The content type of a served file by its extension: images and PDF, else
// "application/octet-stream".
std::string_view asset_content_type(std::string_view file_name);

// The address of a file under the asset protocol, as the page's helper builds it.
std::string asset_url(const std::filesystem::path& file);

// Percent-decoding of a path; none for a malformed escape or a NUL byte.
inline std::optional<std::string> percent_decode(std::string_view text) { return percent::decode(text); }

}  // namespace lorewell::shell
