#include "services/image.hpp"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::image {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::string path_text(const fs::path& p) { return unicode::lossy(p.native()); }

// Writes all bytes to a file that must not exist yet. EEXIST is returned as is, so the caller
// can pick another name; any other failure removes the partial file.
std::error_code write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, files::kPrivateFileMode);
  if (fd < 0) return last_error();
  std::error_code ec;
  std::size_t done = 0;
  while (done < bytes.size() && !ec) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) ec = last_error();
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) ::unlink(path.c_str());
  return ec;
}

// For each name, whether it occurs in the text. One rolling-hash pass per distinct name length
// instead of one search per name: the scan of a large library has thousands of names against
// hundreds of megabytes of text, but their lengths are few.
std::vector<bool> occurs_in(std::string_view text, const std::vector<std::string_view>& names) {
  std::vector<bool> found(names.size(), false);
  std::map<std::size_t, std::vector<std::size_t>> by_length;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!names[i].empty() && names[i].size() <= text.size()) by_length[names[i].size()].push_back(i);
  constexpr std::uint64_t kBase = 1099511628211ull;
  constexpr std::size_t kFilterBits = 1u << 20;
  for (const auto& [len, members] : by_length) {
    auto hash_of = [&](std::string_view s) {
      std::uint64_t h = 0;
      for (unsigned char c : s) h = h * kBase + c;
      return h;
    };
    std::unordered_multimap<std::uint64_t, std::size_t> wanted;
    std::vector<bool> filter(kFilterBits, false);
    for (std::size_t i : members) {
      std::uint64_t h = hash_of(names[i]);
      wanted.emplace(h, i);
      filter[h & (kFilterBits - 1)] = true;
    }
    std::uint64_t top = 1;  // kBase^(len-1): the weight of the byte that leaves the window
    for (std::size_t k = 1; k < len; ++k) top *= kBase;
    std::size_t remaining = members.size();
    std::uint64_t h = hash_of(text.substr(0, len));
    for (std::size_t pos = 0;; ++pos) {
      if (filter[h & (kFilterBits - 1)]) {
        auto [lo, hi] = wanted.equal_range(h);
        for (auto it = lo; it != hi; ++it) {
          if (found[it->second] || std::memcmp(text.data() + pos, names[it->second].data(), len) != 0) continue;
          found[it->second] = true;
          --remaining;
        }
      }
      if (remaining == 0 || pos + len >= text.size()) break;
      h = (h - static_cast<unsigned char>(text[pos]) * top) * kBase + static_cast<unsigned char>(text[pos + len]);
    }
  }
  return found;
}

bool has_parent_component(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

}  // namespace

fs::path images_dir(const fs::path& data_dir) { return data_dir / "lw_assets" / "images"; }

Result<fs::path> ensure_images_dir(const fs::path& data_dir) {
  fs::path dir = images_dir(data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return dir;
}

Result<void> delete_note_images_dir(const fs::path& data_dir, std::int64_t note_id) {
  fs::path dir = images_dir(data_dir) / std::to_string(note_id);
  std::error_code ec;
  auto st = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(st)) return {};
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  log::info(kLogTarget, "已删除笔记 {} 的所有图片", note_id);
  return {};
}

std::optional<std::string_view> image_content_type(std::string_view extension) {
  for (auto [ext, type] : kImageTypes)
    if (ext.size() == extension.size() && strncasecmp(ext.data(), extension.data(), ext.size()) == 0) return type;
  return std::nullopt;
}

std::string image_extension(std::string_view file_name) {
  std::string name = fs::path(file_name).filename().native();
  if (name.empty() || name == "." || name == "..") return "png";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "png";
  std::string ext = name.substr(dot + 1);
  // Only a picture type: a page or a script saved as an "image" would be served as one.
  if (!image_content_type(ext)) return "png";
  return ext;
}

Result<std::string> save_note_image_file(const fs::path& data_dir, std::int64_t note_id, std::string_view file_name,
                                         std::string_view bytes, timeutil::Clock::time_point now) {
  fs::path folder = images_dir(data_dir) / std::to_string(note_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  std::string ext = image_extension(file_name);
  std::string stamp = timeutil::format_local(now, "%Y%m%d%H%M%S");
  auto since_epoch = now.time_since_epoch();
  auto nanos = static_cast<std::uint64_t>(
      (std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch) -
       std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::floor<std::chrono::seconds>(since_epoch)))
          .count());
  constexpr std::uint64_t kMaxNanos = 999'999'999;
  constexpr int kAttempts = 10'000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The next free nanosecond keeps the name's form; past the second's end a counter is added.
    std::uint64_t n = nanos + static_cast<std::uint64_t>(attempt);
    std::string name = n <= kMaxNanos ? fmt::format("{}_{:09}.{}", stamp, n, ext)
                                      : fmt::format("{}_{:09}-{}.{}", stamp, nanos, attempt, ext);
    fs::path path = folder / name;
    ec = write_new_file(path, bytes);
    if (ec == std::errc::file_exists) continue;
    if (ec) return std::unexpected(AppError::io(ec));
    std::string text = path_text(path);
    log::info(kLogTarget, "图片已保存: {}", text);
    return text;
  }
  return std::unexpected(AppError::io(std::make_error_code(std::errc::file_exists)));
}

Json serialize_orphan_image_scan(const OrphanImageScan& s) {
  Json j = Json::object();
  j["count"] = s.count;
  j["totalBytes"] = s.total_bytes;
  j["paths"] = s.paths;
  j["truncated"] = s.truncated;
  return j;
}

Json serialize_orphan_image_clean(const OrphanImageClean& c) {
  Json j = Json::object();
  j["deleted"] = c.deleted;
  j["freedBytes"] = c.freed_bytes;
  j["failed"] = c.failed;
  return j;
}

OrphanImageScan scan_orphan_images(const fs::path& data_dir, std::string_view referenced) {
  OrphanImageScan scan;
  fs::path root = images_dir(data_dir);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return scan;
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    auto st = it->symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(st)) continue;
    files.push_back(it->path());
  }
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& f : files) names.push_back(f.filename().empty() ? f.native() : f.filename().native());
  std::vector<std::string_view> checked;
  std::vector<std::size_t> checked_index;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!unicode::is_valid_utf8(names[i])) continue;
    checked.push_back(names[i]);
    checked_index.push_back(i);
  }
  std::vector<bool> used = occurs_in(referenced, checked);
  for (std::size_t k = 0; k < checked.size(); ++k) {
    if (used[k]) continue;
    const fs::path& file = files[checked_index[k]];
    ++scan.count;
    std::error_code size_ec;
    auto size = fs::file_size(file, size_ec);
    if (!size_ec) scan.total_bytes += size;
    if (scan.paths.size() < kMaxOrphanPaths) scan.paths.push_back(path_text(file));
    else scan.truncated = true;
  }
  return scan;
}

OrphanImageClean clean_orphan_images(const fs::path& data_dir, std::span<const std::string> paths,
                                     std::string_view referenced) {
  OrphanImageClean clean;
  fs::path root = images_dir(data_dir);
  for (const std::string& text : paths) {
    fs::path path(text);
    if (!path.is_absolute() || has_parent_component(path) || !paths::is_within(root, path)) {
      clean.failed.push_back(fmt::format("{}: 非法路径（不在 images 目录下）", text));
      continue;
    }
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) continue;
    if (fs::is_directory(st)) {
      clean.failed.push_back(
          fmt::format("{}: {}", text, os_error_text(std::make_error_code(std::errc::is_a_directory))));
      continue;
    }
    std::string name = path.filename().native();
    if (occurs_in(referenced, {name})[0]) {
      clean.failed.push_back(fmt::format("{}: 仍被笔记引用", text));
      continue;
    }
    std::uintmax_t size = fs::is_regular_file(st) ? fs::file_size(path, ec) : 0;
    if (ec) size = 0;
    bool removed = fs::remove(path, ec);
    if (ec) {
      clean.failed.push_back(fmt::format("{}: {}", text, os_error_text(ec)));
      continue;
    }
    if (!removed) continue;  // gone in the meantime
    ++clean.deleted;
    clean.freed_bytes += size;
  }
  return clean;
}

}  // namespace lorewell::services::image
