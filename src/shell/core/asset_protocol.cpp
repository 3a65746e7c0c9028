#include "shell/core/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "services/image.hpp"
#include "services/pdf_view.hpp"
#include "services/source_files.hpp"
#include "util/files.hpp"
#include "util/http_list.hpp"
#include "util/log.hpp"

namespace lorewell::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell";
// More ranges than this in one request are not honoured; the whole file is sent instead.
constexpr std::size_t kMaxRanges = 16;

// No served file may run script or reach the back end, whatever it holds. The browsers' PDF
// viewers do not run in a sandboxed document (WebKitGTK's shows an empty frame), so a PDF gets the
// same policy without the sandbox: no script, no fetches, no plugins; only the viewer's own styles.
// What the viewer itself runs of a document is kept out by sending a viewing copy (pdf_view).
constexpr std::string_view kAssetPolicy = "sandbox; default-src 'none'";
constexpr std::string_view kPdfPolicy = "default-src 'none'; style-src 'unsafe-inline'";

HttpResponse with_policy(int status, std::string_view type = {}) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Content-Security-Policy", std::string(type == "application/pdf" ? kPdfPolicy : kAssetPolicy));
  return r;
}

HttpResponse refuse(int status) { return with_policy(status); }

// A PDF that cannot be drawn again is not shown at all: the original would bring its scripts.
HttpResponse unviewable(std::string text) {
  HttpResponse r = with_policy(422);
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
};

enum class RangeParse { Absent, Ranges, Unsatisfiable };

// "bytes=0-99,200-,-50" against the file size. A header that does not parse is ignored (the whole
// file is sent), as HTTP asks.
RangeParse parse_ranges(const std::optional<std::string>& header, std::uint64_t size, std::vector<ByteRange>& out) {
  if (!header) return RangeParse::Absent;
  std::string_view h = *header;
  constexpr std::string_view unit = "bytes=";
  if (h.substr(0, unit.size()) != unit) return RangeParse::Absent;
  h.remove_prefix(unit.size());
  bool any_range = false;
  while (!h.empty()) {
    std::string_view item = http::take_list_item(h);
    if (item.empty()) continue;
    std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) return RangeParse::Absent;
    auto number = [](std::string_view s, std::uint64_t& v) {
      if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
      v = std::stoull(std::string(s));
      return true;
    };
    std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    any_range = true;
    if (a.empty()) {  // suffix: the last N bytes
      if (!number(b, last)) return RangeParse::Absent;
      if (last == 0 || size == 0) continue;
      out.push_back({size - std::min(last, size), size - 1});
      continue;
    }
    if (!number(a, first)) return RangeParse::Absent;
    if (b.empty()) {
      last = size ? size - 1 : 0;
    } else {
      if (!number(b, last) || last < first) return RangeParse::Absent;
      if (size) last = std::min(last, size - 1);
    }
    if (first >= size) continue;  // unsatisfiable on its own
    out.push_back({first, last});
  }
  if (!any_range) return RangeParse::Absent;
  // Too many ranges, or ranges that together ask for more than the file: the file is sent once.
  std::uint64_t total = 0;
  for (const auto& br : out) total += br.last - br.first + 1;
  if (out.size() > kMaxRanges || total > size) {
    out.clear();
    return RangeParse::Absent;
  }
  return out.empty() ? RangeParse::Unsatisfiable : RangeParse::Ranges;
}

std::string boundary() {
  unsigned char bytes[12];
  RAND_bytes(bytes, sizeof bytes);
  std::string out = "lw-";
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::string asset_url(const fs::path& file) {
  return std::string(kAssetPrefix) + percent::encode(file.string(), percent::kUnreservedKept);
}

AssetProtocol::AssetProtocol(fs::path root) : root_(std::move(root)) {
  for (const fs::path& folder : {services::image::images_dir(root_), root_ / services::source_files::kPdfsDir,
                                 root_ / services::source_files::kSourcesDir}) {
    std::vector<std::string> parts;
    for (const auto& part : folder.lexically_relative(root_)) parts.push_back(part.string());
    folders_.push_back(std::move(parts));
  }
}

std::optional<std::vector<std::string>> AssetProtocol::components_in_scope(std::string_view decoded) const {
  std::vector<std::string> parts;
  std::size_t pos = 1;  // after the leading "/"
  while (pos <= decoded.size()) {
    std::size_t end = std::min(decoded.find('/', pos), decoded.size());
    std::string_view part = decoded.substr(pos, end - pos);
    // The page writes plain absolute paths: empty, "." and ".." components have no place in them.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
    pos = end + 1;
  }
  auto below = [&](const fs::path& root) -> std::optional<std::vector<std::string>> {
    std::size_t i = 0;
    for (const auto& r : root.lexically_normal().relative_path()) {
      if (r.empty()) continue;  // a trailing separator
      if (i >= parts.size() || parts[i] != r.native()) return std::nullopt;
      ++i;
    }
    std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
    for (const auto& folder : folders_)
      if (rest.size() > folder.size() && std::equal(folder.begin(), folder.end(), rest.begin())) return rest;
    return std::nullopt;
  };
  if (auto rest = below(root_)) return rest;
  // The page may also hold the directory's resolved form.
  std::error_code ec;
  fs::path canonical = fs::canonical(root_, ec);
  if (!ec && canonical != root_)
    if (auto rest = below(canonical)) return rest;
  // A note made in another data folder (another computer, a library imported from a snapshot)
  // names its pictures by that folder's path: this folder's file of the same name is meant.
  return services::image::images_relative_components(parts);
}

HttpResponse AssetProtocol::serve(std::string_view encoded_path, const std::optional<std::string>& range) const {
  // Decoded once: an escape that decodes to another escape stays a name.
  auto decoded = percent_decode(encoded_path);
  if (!decoded || decoded->empty() || decoded->front() != '/') {
    log::error(kLogTarget, "asset protocol: malformed path: {}", encoded_path);
    return refuse(403);
  }
  const std::string& requested = *decoded;
  auto parts = components_in_scope(requested);
  if (!parts) {
    log::error(kLogTarget, "asset protocol not configured to allow the path: {}", requested);
    return refuse(403);
  }

  // Every component is opened below the one before without following a link, so a folder
  // swapped for a link while the request runs cannot lead out.
  Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int err = dir.get() < 0 ? errno : 0;
  bool link = false;
  // O_NOFOLLOW refuses a link as ELOOP, or, where a folder is asked for, as ENOTDIR.
  auto is_link = [&](const std::string& name) {
    struct stat st {};
    return ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  };
  for (std::size_t i = 0; !err && i + 1 < parts->size(); ++i) {
    Fd next(::openat(dir.get(), (*parts)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() >= 0) {
      dir = std::move(next);
      continue;
    }
    err = errno;
    link = (err == ELOOP || err == ENOTDIR) && is_link((*parts)[i]);
  }
  Fd file(err ? -1
              : ::openat(dir.get(), parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!err && file.get() < 0) {
    err = errno;
    link = err == ELOOP;
  }
  if (err) {
    if (link) {
      log::error(kLogTarget, "asset protocol not configured to allow the path: {}", requested);
      return refuse(403);
    }
    if (err == ENOENT || err == ENOTDIR) {
      log::error(kLogTarget, "File does not exist at path: {}", requested);
      return refuse(404);
    }
    log::error(kLogTarget, "asset protocol: cannot read {}: {}", requested, std::strerror(err));
    return refuse(403);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    log::error(kLogTarget, "asset protocol: not a regular file: {}", requested);
    return refuse(403);
  }
  const std::string_view type = asset_content_type(parts->back());
  if (type == "application/pdf") {
    // The browser's PDF viewer runs a document's scripts: it gets the copy without them.
    std::string name;
    for (const auto& part : *parts) name += (name.empty() ? "" : "/") + part;
    auto copy = services::pdf_view::open_viewing_copy(root_, name, file.get());
    if (!copy) {
      log::error(kLogTarget, "asset protocol: {}: {}", requested, copy.error().text());
      return unviewable(copy.error().text());
    }
    file = Fd(std::exchange(copy->fd, -1));
    if (::fstat(file.get(), &st) != 0) {
      log::error(kLogTarget, "asset protocol: cannot read the viewing copy of {}", requested);
      return refuse(403);
    }
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);

  std::vector<ByteRange> ranges;
  RangeParse parsed = parse_ranges(range, size, ranges);
  HttpResponse r = with_policy(200, type);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (parsed == RangeParse::Unsatisfiable) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return r;
  }
  // The body stays in the file: the host reads it in pieces as it sends.
  auto body = std::make_shared<FileBody>(file.release());
  if (parsed == RangeParse::Absent) {
    if (size > files::kDefaultMaxRead) {
      log::error(kLogTarget, "asset protocol: file too large to send whole: {}", requested);
      return refuse(403);
    }
    body->parts.push_back({{}, 0, size});
    r.content_type = std::string(type);
    r.file = std::move(body);
    return r;
  }
  r.status = 206;
  if (ranges.size() == 1) {
    const auto& br = ranges.front();
    body->parts.push_back({{}, br.first, br.last - br.first + 1});
    r.content_type = std::string(type);
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", br.first, br.last, size));
    r.file = std::move(body);
    return r;
  }
  const std::string b = boundary();
  for (const auto& br : ranges) {
    body->parts.push_back({fmt::format("--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n", b, type,
                                       br.first, br.last, size)});
    body->parts.push_back({{}, br.first, br.last - br.first + 1});
    body->parts.push_back({"\r\n"});
  }
  body->parts.push_back({fmt::format("--{}--\r\n", b)});
  r.content_type = "multipart/byteranges; boundary=" + b;
  r.file = std::move(body);
  return r;
}

std::string_view asset_content_type(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = file_name.substr(dot + 1);
    if (auto type = services::image::image_content_type(ext)) return *type;
    if (strcasecmp(std::string(ext).c_str(), "pdf") == 0) return "application/pdf";
  }
  return "application/octet-stream";
}

}  // namespace lorewell::shell
