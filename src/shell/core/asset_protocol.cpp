#include "shell/core/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "shell/core/page_server.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace lorewell::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell";
// More ranges than this in one request are not honoured; the whole file is sent instead.
constexpr std::size_t kMaxRanges = 32;

HttpResponse refuse(int status) {
  HttpResponse r;
  r.status = status;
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
  bool any_spec = false;
  while (!h.empty()) {
    std::size_t comma = h.find(',');
    std::string_view spec = h.substr(0, comma);
    h = comma == std::string_view::npos ? std::string_view() : h.substr(comma + 1);
    while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
    if (spec.empty()) continue;
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeParse::Absent;
    auto number = [](std::string_view s, std::uint64_t& v) {
      if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
      v = std::stoull(std::string(s));
      return true;
    };
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    any_spec = true;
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
  if (!any_spec) return RangeParse::Absent;
  if (out.size() > kMaxRanges) {
    out.clear();
    return RangeParse::Absent;
  }
  return out.empty() ? RangeParse::Unsatisfiable : RangeParse::Ranges;
}

// Reads `length` bytes at `offset`.
bool read_at(int fd, std::uint64_t offset, std::uint64_t length, std::string& out) {
  std::size_t base = out.size();
  out.resize(base + length);
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + base + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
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
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::string asset_url(const fs::path& file) {
  std::string out(kAssetPrefix);
  for (unsigned char c : file.string()) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

AssetProtocol::AssetProtocol(fs::path root) : root_(std::move(root)) {}

HttpResponse AssetProtocol::serve(std::string_view encoded_path, const std::optional<std::string>& range) const {
  auto decoded = percent_decode(encoded_path);
  if (!decoded || decoded->empty() || decoded->front() != '/') {
    log::error(kLogTarget, "asset protocol: malformed path: {}", encoded_path);
    return refuse(403);
  }
  const fs::path requested = *decoded;
  std::error_code ec;
  // Resolved through the file system, so ".." after a symlink goes where the kernel would go.
  fs::path canonical = fs::weakly_canonical(requested, ec);
  if (ec || !paths::is_within(root_, canonical)) {
    log::error(kLogTarget, "asset protocol not configured to allow the path: {}", requested.string());
    return refuse(403);
  }
  int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      log::error(kLogTarget, "File does not exist at path: {}", requested.string());
      return refuse(404);
    }
    log::error(kLogTarget, "asset protocol: cannot read {}: {}", requested.string(), std::strerror(err));
    return refuse(403);
  }
  Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    log::error(kLogTarget, "asset protocol: not a regular file: {}", requested.string());
    return refuse(403);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);

  std::string head;
  read_at(fd, 0, std::min<std::uint64_t>(size, 512), head);
  const std::string type = content_type_for(canonical.string(), head);

  std::vector<ByteRange> ranges;
  RangeParse parsed = parse_ranges(range, size, ranges);
  HttpResponse r;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (parsed == RangeParse::Unsatisfiable) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return r;
  }
  if (parsed == RangeParse::Absent) {
    if (size > files::kDefaultMaxRead) {
      log::error(kLogTarget, "asset protocol: file too large to send whole: {}", requested.string());
      return refuse(403);
    }
    if (!read_at(fd, 0, size, r.body)) {
      log::error(kLogTarget, "asset protocol: cannot read {}", requested.string());
      return refuse(403);
    }
    r.content_type = type;
    return r;
  }
  std::uint64_t total = 0;
  for (const auto& br : ranges) total += br.last - br.first + 1;
  if (total > files::kDefaultMaxRead) return refuse(403);
  r.status = 206;
  if (ranges.size() == 1) {
    const auto& br = ranges.front();
    if (!read_at(fd, br.first, br.last - br.first + 1, r.body)) return refuse(403);
    r.content_type = type;
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", br.first, br.last, size));
    return r;
  }
  const std::string b = boundary();
  for (const auto& br : ranges) {
    r.body += fmt::format("--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n", b, type, br.first,
                          br.last, size);
    if (!read_at(fd, br.first, br.last - br.first + 1, r.body)) return refuse(403);
    r.body += "\r\n";
  }
  r.body += fmt::format("--{}--\r\n", b);
  r.content_type = "multipart/byteranges; boundary=" + b;
  return r;
}

}  // namespace lorewell::shell
