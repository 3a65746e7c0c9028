#include "services/image.hpp"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/percent_encoding.hpp"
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

// Which of a set of names occur in a text handed over piece by piece (one note at a time; no
// name spans two pieces). Each piece is looked through once for all names: a rolling hash per
// distinct name length moves along with the position, and only a hash that some name of that
// length has is compared byte for byte. A large library has thousands of names against
// hundreds of megabytes of text, but their lengths are few.
class NameFinder {
 public:
  explicit NameFinder(const std::vector<std::string>& names) : names_(names), found_(names.size(), false) {
    std::map<std::size_t, Window> by_length;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::size_t len = names[i].size();
      if (len == 0) continue;
      auto [it, fresh] = by_length.try_emplace(len, Window{len, 1});
      if (fresh)
        for (std::size_t k = 1; k < len; ++k) it->second.top *= kBase;
      ++it->second.remaining;
      std::uint64_t key = keyed(hash_of(names[i]), len);
      wanted_.emplace(key, i);
      filter_[key & (kFilterBits - 1)] = true;
    }
    for (auto& [len, w] : by_length) windows_.push_back(w);
  }

  // Looks through one piece; false once every name has been found.
  bool feed(std::string_view text) {
    // Shortest first, so a window that does not fit ends the longer ones too.
    std::size_t active = 0;
    while (active < windows_.size() && windows_[active].len <= text.size()) {
      windows_[active].hash = hash_of(text.substr(0, windows_[active].len));
      ++active;
    }
    for (std::size_t pos = 0; active > 0; ++pos) {
      for (std::size_t k = 0; k < active;) {
        Window& w = windows_[k];
        if (pos + w.len > text.size()) {
          active = k;
          break;
        }
        look_up(w, text.data() + pos);
        if (w.remaining == 0) {
          windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(k));
          --active;
          continue;
        }
        if (pos + w.len < text.size())
          w.hash = (w.hash - static_cast<unsigned char>(text[pos]) * w.top) * kBase +
                   static_cast<unsigned char>(text[pos + w.len]);
        ++k;
      }
    }
    return !windows_.empty();
  }

  const std::vector<bool>& found() const { return found_; }

 private:
  static constexpr std::uint64_t kBase = 1099511628211ull;
  static constexpr std::size_t kFilterBits = 1u << 20;
  struct Window {
    std::size_t len;
    std::uint64_t top;  // kBase^(len-1): the weight of the byte that leaves the window
    std::uint64_t hash = 0;
    std::size_t remaining = 0;  // names of this length not found yet
  };
  static std::uint64_t hash_of(std::string_view s) {
    std::uint64_t h = 0;
    for (unsigned char c : s) h = h * kBase + c;
    return h;
  }
  // The length is folded into the key, so that one table and one filter serve every window.
  static std::uint64_t keyed(std::uint64_t hash, std::size_t len) { return hash ^ (len * 0x9E3779B97F4A7C15ull); }

  void look_up(Window& w, const char* at) {
    std::uint64_t key = keyed(w.hash, w.len);
    if (!filter_[key & (kFilterBits - 1)]) return;
    auto [lo, hi] = wanted_.equal_range(key);
    for (auto it = lo; it != hi; ++it) {
      const std::string& name = names_[it->second];
      if (found_[it->second] || name.size() != w.len || std::memcmp(at, name.data(), w.len) != 0) continue;
      found_[it->second] = true;
      --w.remaining;
    }
  }

  const std::vector<std::string>& names_;
  std::vector<bool> found_;
  std::vector<Window> windows_;
  std::unordered_multimap<std::uint64_t, std::size_t> wanted_;
  std::vector<bool> filter_ = std::vector<bool>(kFilterBits, false);
};

// Every form in which note text may name the file: as stored, with the escapes of HTML (rich
// text), and percent-encoded as the page writes asset addresses ("/asset/" and the whole path
// through encodeURIComponent, in whichever host's address), also in encodeURI's lighter form.
std::vector<std::string> reference_forms(std::string_view name) {
  std::string html;
  for (char c : name) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      default:
        html += c;
    }
  }
  std::vector<std::string> forms = {std::string(name), std::move(html),
                                    percent::encode(name, percent::kUriComponentKept),
                                    percent::encode(name, percent::kUriKept)};
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// For each file name, whether note text refers to it in any of its forms; the text is read once
// for them all, and no further than until every name has been found.
Result<std::vector<bool>> referenced_names(const NoteTexts& texts, const std::vector<std::string>& names) {
  std::vector<std::string> forms;
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < names.size(); ++i)
    for (auto& form : reference_forms(names[i])) {
      forms.push_back(std::move(form));
      owner.push_back(i);
    }
  std::vector<bool> used(names.size(), false);
  if (forms.empty()) return used;
  NameFinder finder(forms);
  LW_TRY_VOID(texts([&](std::string_view text) { return finder.feed(text); }));
  for (std::size_t k = 0; k < forms.size(); ++k)
    if (finder.found()[k]) used[owner[k]] = true;
  return used;
}

// Regular files under `root`, links not followed. A folder or entry that cannot be read is
// skipped and the walk goes on with the rest.
std::vector<fs::path> regular_files_under(const fs::path& root) {
  std::vector<fs::path> files;
  std::vector<fs::path> folders = {root};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      auto st = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(st)) folders.push_back(it->path());
      else if (fs::is_regular_file(st)) files.push_back(it->path());
    }
  }
  return files;
}

bool has_parent_component(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

}  // namespace

fs::path images_dir(const fs::path& data_dir) { return data_dir / "lw_assets" / "images"; }

std::optional<std::vector<std::string>> images_relative_components(std::span<const std::string> parts) {
  static const std::vector<std::string> kImages = [] {
    std::vector<std::string> out;
    for (const auto& part : images_dir(fs::path())) out.push_back(part.string());
    return out;
  }();
  for (std::size_t k = 0; k + kImages.size() < parts.size(); ++k)
    if (std::equal(kImages.begin(), kImages.end(), parts.begin() + static_cast<std::ptrdiff_t>(k)))
      return std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(k), parts.end());
  return std::nullopt;
}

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

Result<OrphanImageScan> scan_orphan_images(const fs::path& data_dir, const NoteTexts& texts) {
  OrphanImageScan scan;
  fs::path root = images_dir(data_dir);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return scan;
  std::vector<fs::path> checked;
  std::vector<std::string> names;
  for (auto& file : regular_files_under(root)) {
    std::string name = file.filename().native();
    if (!unicode::is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
    checked.push_back(std::move(file));
  }
  auto used = referenced_names(texts, names);
  if (!used) return std::unexpected(used.error());
  for (std::size_t k = 0; k < checked.size(); ++k) {
    if ((*used)[k]) continue;
    const fs::path& file = checked[k];
    ++scan.count;
    std::error_code size_ec;
    auto size = fs::file_size(file, size_ec);
    if (!size_ec) scan.total_bytes += size;
    if (scan.paths.size() < kMaxOrphanPaths) scan.paths.push_back(path_text(file));
    else scan.truncated = true;
  }
  return scan;
}

Result<OrphanImageClean> clean_orphan_images(const fs::path& data_dir, std::span<const std::string> paths,
                                             const NoteTexts& texts) {
  OrphanImageClean clean;
  fs::path root = images_dir(data_dir);
  // First every refusal that needs no note text, then one look at the text for all that remain.
  struct Candidate {
    const std::string* text;
    fs::path path;
    fs::file_status status;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> refusals(paths.size());
  std::vector<std::optional<std::size_t>> candidate_of(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& text = paths[i];
    fs::path path(text);
    if (!path.is_absolute() || has_parent_component(path) || !paths::is_within(root, path)) {
      refusals[i] = fmt::format("{}: 非法路径（不在 images 目录下）", text);
      continue;
    }
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) continue;
    if (fs::is_directory(st)) {
      refusals[i] = fmt::format("{}: {}", text, os_error_text(std::make_error_code(std::errc::is_a_directory)));
      continue;
    }
    candidate_of[i] = candidates.size();
    names.push_back(path.filename().native());
    candidates.push_back({&text, std::move(path), st});
  }
  auto used = referenced_names(texts, names);
  if (!used) return std::unexpected(used.error());

  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (refusals[i]) clean.failed.push_back(std::move(*refusals[i]));
    if (!candidate_of[i]) continue;
    const Candidate& c = candidates[*candidate_of[i]];
    if ((*used)[*candidate_of[i]]) {
      clean.failed.push_back(fmt::format("{}: 仍被笔记引用", *c.text));
      continue;
    }
    std::error_code ec;
    std::uintmax_t size = fs::is_regular_file(c.status) ? fs::file_size(c.path, ec) : 0;
    if (ec) size = 0;
    bool removed = fs::remove(c.path, ec);
    if (ec) {
      clean.failed.push_back(fmt::format("{}: {}", *c.text, os_error_text(ec)));
      continue;
    }
    if (!removed) continue;  // gone in the meantime
    ++clean.deleted;
    clean.freed_bytes += size;
  }
  return clean;
}

}  // namespace lorewell::services::image
