#include "services/sync_fetch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "services/sync_journal.hpp"
#include "util/files.hpp"

namespace lorewell::services::sync {

namespace {

namespace fs = std::filesystem;
using Kept = std::shared_ptr<FetchedSnapshot>;

Result<Kept> download(AppState& state, const webdav::WebDavClient& client, std::string_view name) {
  auto file = TempFile::create(state.data_dir, fmt::format("{}download-", kTempPrefix), ".zip");
  if (!file) return std::unexpected(file.error());
  LW_TRY_VOID(file->close());
  // The version before and after the download: when both are the same, so are the bytes read.
  // A server that cannot tell leaves it unknown, and the pull compares the bytes instead.
  auto before = client.snapshot_version(name);
  auto size = client.download_snapshot(name, file->path());
  if (!size) return std::unexpected(size.error());
  auto after = client.snapshot_version(name);
  webdav::RemoteVersion version;
  if (before && after && before->same_as(*after) && after->size == *size) version = *after;
  return std::make_shared<FetchedSnapshot>(FetchedSnapshot{std::move(*file), client.file_url(name), version});
}

// The snapshot the last preview downloaded, with the data directory it lies in.
std::mutex g_kept_mutex;
fs::path g_kept_dir;
Kept g_kept;

// The kept snapshot when it is of `url` in this data directory; `take` empties the place
// whatever it held.
Kept kept_of(const AppState& state, const std::string& url, bool take) {
  std::lock_guard lock(g_kept_mutex);
  Kept kept = g_kept;
  const bool ours = kept && g_kept_dir == state.data_dir && kept->url == url;
  if (take) g_kept = nullptr;
  return ours ? kept : nullptr;
}

void keep(const AppState& state, Kept file) {
  Kept dropped;
  {
    std::lock_guard lock(g_kept_mutex);
    dropped = std::exchange(g_kept, std::move(file));
    g_kept_dir = state.data_dir;
  }
}

// The server holds the kept bytes still, by its tag and size (a version never known is not).
bool still_there(const webdav::WebDavClient& client, std::string_view name, const FetchedSnapshot& kept) {
  auto now = client.snapshot_version(name);
  return now && now->same_as(kept.version);
}

Result<bool> same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  files::UniqueFd fa{::open(a.c_str(), O_RDONLY | O_CLOEXEC)}, fb{::open(b.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fa.fd < 0 || fb.fd < 0) return std::unexpected(AppError::io(files::last_os_error()));
  std::array<char, 1 << 16> ba{}, bb{};
  auto fill = [](int fd, char* buf, std::size_t cap) -> ssize_t {
    std::size_t got = 0;
    while (got < cap) {
      ssize_t r = ::read(fd, buf + got, cap - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
  };
  for (;;) {
    const ssize_t ra = fill(fa.fd, ba.data(), ba.size()), rb = fill(fb.fd, bb.data(), bb.size());
    if (ra < 0 || rb < 0) return std::unexpected(AppError::io(files::last_os_error()));
    if (ra != rb || !std::equal(ba.begin(), ba.begin() + ra, bb.begin())) return false;
    if (ra == 0) return true;
  }
}

}  // namespace

Result<SyncManifest> preview_snapshot(AppState& state, const webdav::WebDavClient& client, std::string_view name) {
  const std::string url = client.file_url(name);
  Kept kept = kept_of(state, url, false);
  if (kept && still_there(client, name, *kept)) return read_remote_manifest(kept->file.path());
  auto fresh = download(state, client, name);
  if (!fresh) return std::unexpected(fresh.error());
  auto manifest = read_remote_manifest((*fresh)->file.path());
  // A file whose manifest cannot be read is no preview to confirm.
  keep(state, manifest ? std::move(*fresh) : nullptr);
  return manifest;
}

Result<std::shared_ptr<FetchedSnapshot>> fetch_for_pull(AppState& state, const webdav::WebDavClient& client,
                                                        std::string_view name) {
  Kept kept = kept_of(state, client.file_url(name), true);
  if (kept && still_there(client, name, *kept)) {
    reached("downloaded");
    return kept;
  }
  auto fresh = download(state, client, name);
  if (!fresh) return std::unexpected(fresh.error());
  if (kept) {
    // A server without tags, or one whose tag changed: the bytes tell.
    auto same = same_bytes(kept->file.path(), (*fresh)->file.path());
    if (!same) return std::unexpected(same.error());
    if (!*same) {
      keep(state, std::move(*fresh));
      return std::unexpected(AppError::custom(std::string(kChangedSincePreview)));
    }
  }
  reached("downloaded");
  return fresh;
}

}  // namespace lorewell::services::sync
