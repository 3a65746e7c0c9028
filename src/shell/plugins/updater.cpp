// The updater plugin: checks the release manifest over HTTPS, and downloads, verifies (minisign)
// and installs a newer build, reporting progress over the page's channel. The manifest:
//   {"version": "1.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig>"},
//                  "linux-x86_64-deb": {"url": "https://.../lorewell_1.2.0_amd64.deb", "signature": "..."}}}
// Where this user may replace the running executable (a user install), the download is a tar
// archive of the new program and its window module, put in place of the old ones only after its
// signature has been checked; the page then restarts the process. A program the package manager installed is never
// written to: the signed package is kept in the user's cache and handed to the desktop's package installer, or the user
// is told the command that installs it.
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "config/app_config.hpp"
#include "shell/core/resources.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/plugin.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace lorewell::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell::updater";
// 1 MiB. fetch_manifest stops the transfer once the body has grown past it.
constexpr std::size_t kMaxManifest = 1024 * 1024;

// Made by check_now and found again by its number in download_and_install, so the page hands back
// a number and not the address or the signature.
struct PendingUpdate : Resource {
  std::string version;
  std::string url;
  std::string signature;
  bool package = false;  // the Debian package, for the system's installer
};

// Carries the C++ callback through libcurl's untyped user pointer. The flag tells a stop asked for
// by on_data from a network failure, since curl reports both as a failed transfer.
struct Transfer {
  std::function<bool(std::string_view)> on_data;
  bool failed_in_callback = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->on_data(std::string_view(data, size * n))) {
    t->failed_in_callback = true;
    // libcurl aborts the transfer when the callback reports fewer bytes than it was given.
    return 0;
  }
  return size * n;
}

// GET over HTTPS only (redirects included); the body goes to `on_data`, which may stop it.
Result<long> https_get(const std::string& url, const plugins::UpdaterOptions& options,
                       std::function<bool(std::string_view)> on_data, CURL** handle_out = nullptr) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(AppError::custom("curl unavailable"));
  Transfer t{std::move(on_data)};
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // The first request and the redirects have separate protocol lists; without the second one, the
  // rule for redirects would be left to curl's default.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
  // Gives up when less than 1 byte per second arrives for 60 seconds. There is no limit on the
  // total time, so a large download on a slow line can still finish.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  // Transfers run on worker threads, where curl must not use signals for its timeouts.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Lorewell-updater");
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
  if (!options.ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, options.ca_file.c_str());
  // Lends the handle to the caller for the length of the transfer, so that on_data can query it.
  // It is set back to null before the handle is freed on return.
  if (handle_out) *handle_out = curl.get();
  CURLcode rc = curl_easy_perform(curl.get());
  if (handle_out) *handle_out = nullptr;
  if (rc != CURLE_OK) {
    if (t.failed_in_callback) return std::unexpected(AppError::custom("the download was stopped"));
    // The error buffer has the more exact text but may be left empty; then the general text for
    // the code is used.
    return std::unexpected(AppError::custom(*error ? std::string(error) : curl_easy_strerror(rc)));
  }
  // An HTTP error such as 404 is a completed transfer for curl: it is returned as a status, and
  // its body has already gone to on_data. The caller must compare the status with 200.
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Drops one leading "v": "v1.2.0" becomes "1.2.0", and "1.2.0" stays as it is.
std::string_view trim_v(std::string_view v) { return v.starts_with('v') ? v.substr(1) : v; }

// Writes `data` to a new file beside `target`, for a rename over it; answers the new file's path.
Result<std::string> stage(const fs::path& target, std::string_view data, mode_t mode) {
  // The file is made in the target's own directory because a rename replaces a file atomically
  // only within one file system.
  std::string tmpl = (target.parent_path() / ".lorewell-update-XXXXXX").string();
  // mkstemp writes the chosen name over the X characters, so tmpl is the real path from here on.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0)
    return std::unexpected(
        AppError::custom(fmt::format("cannot write beside {}: {}", target.string(), std::strerror(errno))));
  bool ok = true;
  std::size_t done = 0;
  // write may take only part of the data, so the loop goes on from done. An interrupted call is
  // repeated, and a result of 0 counts as a failure so that the loop cannot spin.
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with owner-only access, hence the explicit mode. The sync puts the
  // contents on disk before a rename gives them the installed name.
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // Saved at once, because close and unlink may change errno before the message is built.
  int err = errno;
  ::close(fd);
  if (ok) return tmpl;
  ::unlink(tmpl.c_str());
  return std::unexpected(
      AppError::custom(fmt::format("cannot install the update to {}: {}", target.string(), std::strerror(err))));
}

// The files of a program archive (a tar, compressed or not): the program and its window module.
struct ProgramFiles {
  std::string program;
  // Empty when the archive has no module; install then replaces the program alone.
  std::optional<std::string> window_module;
};

constexpr std::string_view kProgramName = "lorewell";
constexpr std::string_view kWindowModuleName = "lorewell-window.so";

// Unpacks into memory and writes nothing to disk. Only regular files with one of the two known
// names are kept; if a name occurs twice, the later entry wins.
Result<ProgramFiles> read_program_archive(std::string_view data, std::uint64_t max_bytes) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  // Any compression that libarchive knows is detected by itself, but the contents must be a tar.
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK)
    return std::unexpected(AppError::custom("the update is not a program archive"));
  std::optional<std::string> program, module;
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  // `first` picks the error text: a failure at the first header means that this is no archive at
  // all, a later one that the archive is damaged.
  for (bool first = true;; first = false) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && first) return std::unexpected(AppError::custom("the update is not a program archive"));
    if (rc != ARCHIVE_OK)
      return std::unexpected(
          AppError::custom(fmt::format("the update archive is damaged: {}", archive_error_string(a.get()))));
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    // Only the last part of the path counts, so "lorewell-1.2.0/lorewell" is taken as the program.
    // The archive's directories have no say in where files are installed.
    std::string name = fs::path(archive_entry_pathname(entry)).filename();
    std::optional<std::string>* slot = name == kProgramName ? &program : name == kWindowModuleName ? &module : nullptr;
    if (!slot) continue;
    std::string bytes;
    char buffer[64 * 1024];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buffer, sizeof buffer)) > 0) {
      // Counts unpacked bytes over both files and checks before appending, so a small archive that
      // expands enormously is stopped at the limit.
      total += static_cast<std::uint64_t>(n);
      if (total > max_bytes) return std::unexpected(AppError::custom("the update archive is too large"));
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (n < 0)
      return std::unexpected(
          AppError::custom(fmt::format("the update archive is damaged: {}", archive_error_string(a.get()))));
    *slot = std::move(bytes);
  }
  if (!program) return std::unexpected(AppError::custom("the update archive holds no program"));
  return ProgramFiles{std::move(*program), std::move(module)};
}

// Puts the verified program (and its window module, which must match it) in place of the
// installed ones: both are written first, then renamed over the old files, the program last.
Result<void> install(const fs::path& target, const ProgramFiles& files) {
  std::vector<std::pair<std::string, fs::path>> staged;
  // Removes the temporary files staged so far; the installed files have not been touched at that
  // point.
  auto discard = [&] {
    for (const auto& [tmp, _] : staged) ::unlink(tmp.c_str());
  };
  if (files.window_module) {
    fs::path module = target.parent_path() / kWindowModuleName;
    auto tmp = stage(module, *files.window_module, 0644);
    if (!tmp) return std::unexpected(tmp.error());
    staged.emplace_back(*tmp, module);
  }
  auto tmp = stage(target, files.program, 0755);
  if (!tmp) {
    discard();
    return std::unexpected(tmp.error());
  }
  staged.emplace_back(*tmp, target);
  // A rename swaps the directory entry, so it works while the old program is running: the process
  // keeps its old file, whereas opening that file for writing would be refused.
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (::rename(staged[i].first.c_str(), staged[i].second.c_str()) != 0) {
      int err = errno;
      // Entries before i have already been renamed and have no temporary file left, so the removal
      // starts at i.
      for (std::size_t j = i; j < staged.size(); ++j) ::unlink(staged[j].first.c_str());
      return std::unexpected(AppError::custom(
          fmt::format("cannot install the update to {}: {}", staged[i].second.string(), std::strerror(err))));
    }
  }
  return {};
}

// The running executable, with links resolved, or the one the options name.
Result<fs::path> target_executable(const plugins::UpdaterOptions& options) {
  if (!options.install_path.empty()) return options.install_path;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(AppError::custom("cannot find the running executable: " + ec.message()));
  return exe;
}

// Whether the package manager lists `exe` among a package's files.
bool package_owned(const fs::path& exe, const fs::path& info_dir) {
  std::error_code ec;
  // The list may name the file by a path that runs through a link, so both the given and the
  // resolved spelling are compared. If resolving fails, the given path serves for both.
  fs::path real = fs::weakly_canonical(exe, ec);
  if (ec) real = exe;
  for (const char* list : {"lorewell.list", "lorewell:amd64.list", "lorewell:arm64.list"}) {
    auto text = files::read_regular_file(info_dir / list, 16 * 1024 * 1024);
    // A list that is missing or cannot be read is passed over; if none of the three names the
    // file, the program counts as a user install.
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (line == exe.string() || line == real.string()) return true;
      // A last line without a newline has been compared just above, so the loop can end here.
      if (nl == std::string_view::npos) break;
      rest = rest.substr(nl + 1);
    }
  }
  return false;
}

fs::path default_download_dir() {
  fs::path cache;
  // An empty variable counts as unset. The fallback is .cache under HOME, or under /tmp when HOME
  // is not set.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) cache = xdg;
  else cache = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache";
  return cache / config::kIdentifier / "updates";
}

// The package's file name from its address when that is a plain .deb name, else one of ours.
std::string package_file_name(const std::string& url, const std::string& version) {
  // Cuts off the query and fragment first: a path ending in "/lorewell_1.2.0_amd64.deb?x=1" gives
  // "lorewell_1.2.0_amd64.deb". Without the cut, the .deb test would fail, and a slash in the
  // query would spoil the search for the last one.
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string name = path.substr(path.rfind('/') + 1);
  // The name goes unescaped into a shell command shown to the user and into a file URI, so spaces,
  // quotes, percent signs and other special characters rule it out. A widened list must still suit
  // both uses.
  bool plain = name.ends_with(".deb") && name.size() > 4 && name[0] != '.' &&
               name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+~-") ==
                   std::string::npos;
  return plain ? name : "lorewell_" + version + ".deb";
}

// Works in two steps: check leaves a PendingUpdate in the resource table and gives the page its
// number, and download_and_install takes that number up. Both do their network work on the worker
// pool and answer from there.
class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "updater"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  const plugins::UpdaterOptions& options() const { return env_.options.updater; }
  std::vector<std::string> endpoints() const {
    // A list in the options replaces the configured one; the two are not merged.
    return options().endpoints.empty() ? env_.config.updater.endpoints : options().endpoints;
  }
  std::string pubkey() const { return options().pubkey.empty() ? env_.config.updater.pubkey : options().pubkey; }

  // The first endpoint that answers with a valid manifest.
  Result<Json> fetch_manifest() const {
    // Holds the latest failure only: the returned error names the last endpoint tried, and earlier
    // ones appear in the log. With no endpoints, this first text is what the page gets.
    std::string last_error = "no update endpoint configured";
    for (const auto& url : endpoints()) {
      std::string body;
      auto status = https_get(url, options(), [&](std::string_view chunk) {
        body.append(chunk);
        return body.size() <= kMaxManifest;
      });
      if (!status) {
        last_error = fmt::format("{}: {}", url, status.error().detail());
      } else if (*status != 200) {
        last_error = fmt::format("{}: HTTP {}", url, *status);
      } else if (auto manifest = json::parse(body, INT_MAX); !manifest || !manifest->is_object()) {
        last_error = fmt::format("{}: the release manifest is not a JSON object", url);
      } else {
        return *manifest;
      }
      log::warn(kLogTarget, "更新清单不可用: {}", last_error);
    }
    return std::unexpected(AppError::custom("could not fetch a valid release manifest: " + last_error));
  }

  // The update record for the page, or null when the manifest offers nothing newer.
  Result<Json> check_now() {
    auto manifest = fetch_manifest();
    if (!manifest) return std::unexpected(manifest.error());
    const Json& m = *manifest;
    auto version_it = m.find("version");
    if (version_it == m.end() || !version_it->is_string())
      return std::unexpected(AppError::custom("the release manifest has no version"));
    auto latest = config::parse_semver(trim_v(version_it->get<std::string>()));
    if (!latest)
      return std::unexpected(AppError::custom("invalid version in the release manifest: " + latest.error().detail()));
    auto current = config::parse_semver(env_.config.version);
    if (!current) return std::unexpected(AppError::custom(current.error().detail()));
    // An equal or older release is no update, so a manifest that goes back to an earlier version
    // does not cause a downgrade.
    if (compare(*latest, *current) <= 0) return Json(nullptr);

    // A package manager's program is updated by its package, anything else by the program.
    auto exe = target_executable(options());
    // If the executable cannot be found, the check goes on as for a user install; the installation
    // looks it up again and reports the error.
    bool package = exe && package_owned(*exe, options().dpkg_info_dir);
    const std::string& target = package ? options().package_target : options().target;
    auto platforms = m.find("platforms");
    if (platforms == m.end() || !platforms->is_object() || !platforms->contains(target))
      return std::unexpected(AppError::custom(fmt::format("the release has no build for {}", target)));
    const Json& p = (*platforms)[target];
    // Each member is tested with contains before it is read, because p is const and a lookup
    // cannot add a missing key.
    if (!p.is_object() || !p.contains("url") || !p["url"].is_string() || !p.contains("signature") ||
        !p["signature"].is_string())
      return std::unexpected(AppError::custom(fmt::format("the release entry for {} lacks url or signature", target)));
    auto update = std::make_shared<PendingUpdate>();
    update->package = package;
    update->version = latest->text();
    update->url = p["url"].get<std::string>();
    update->signature = p["signature"].get<std::string>();
    // Registered after all checks have passed, so a failed check leaves no resource behind.
    std::int64_t rid = env_.resources.add(update);

    // Date and notes are optional: a missing or non-string value falls back to the default instead
    // of failing the check.
    auto text_or = [&](const char* key, Json fallback) {
      auto it = m.find(key);
      return it != m.end() && it->is_string() ? *it : fallback;
    };
    return Json{{"rid", rid},
                {"currentVersion", env_.config.version},
                {"version", update->version},
                {"date", text_or("pub_date", nullptr)},
                {"body", text_or("notes", "")}};
  }

  Result<void> download_and_install_now(const PendingUpdate& update, const std::shared_ptr<Channel>& channel) {
    // The key is parsed before anything is downloaded, so an unusable key fails without a
    // transfer.
    auto key = minisign::parse_public_key(pubkey());
    if (!key) return std::unexpected(key.error());
    auto send = [&](Json message) {
      if (channel) channel->send(message);
    };
    std::string data;
    bool started = false;
    CURL* handle = nullptr;
    // Sends Started once, ahead of the first Progress. It waits for the first chunk because the
    // content length is known only after the response headers.
    auto start = [&] {
      if (started) return;
      started = true;
      curl_off_t length = -1;
      if (handle) curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // curl reports -1 for an unknown length, which the page receives as null.
      send({{"event", "Started"}, {"data", {{"contentLength", length >= 0 ? Json(length) : Json(nullptr)}}}});
    };
    auto status = https_get(
        update.url, options(),
        [&](std::string_view chunk) {
          start();
          // Checked before appending, so data never exceeds max_download; a body of exactly that
          // size is accepted.
          if (data.size() + chunk.size() > options().max_download) return false;
          data.append(chunk);
          // chunkLength is the size of this chunk, not a running total; the page has to add them
          // up.
          send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
          return true;
        },
        &handle);
    if (!status) return std::unexpected(AppError::custom("update download failed: " + status.error().detail()));
    if (*status != 200)
      return std::unexpected(AppError::custom(fmt::format("update download failed: HTTP {}", *status)));
    // Covers an empty body, where on_data has had no chunk to announce, so that Finished still
    // follows a Started.
    start();
    send({{"event", "Finished"}});

    // Must stay ahead of the steps below: until the signature matches, the data is neither
    // unpacked nor written to disk. Finished, sent just before, therefore means downloaded and not
    // yet verified.
    if (auto ok = minisign::verify(*key, update.signature, data); !ok)
      return std::unexpected(AppError::custom("update signature check failed: " + ok.error().detail()));
    if (update.package) return hand_to_installer(update, data);
    auto target = target_executable(options());
    if (!target) return std::unexpected(target.error());
    // max_download serves twice: as the limit for the download and here for the unpacked files.
    auto program = read_program_archive(data, options().max_download);
    if (!program) return std::unexpected(program.error());
    if (auto r = install(*target, *program); !r) return r;
    log::info(kLogTarget, "更新 {} 已安装到 {}", update.version, target->string());
    return {};
  }

  // Keeps the verified package in the user's cache and opens it with the desktop's installer.
  Result<void> hand_to_installer(const PendingUpdate& update, std::string_view data) {
    fs::path dir = options().download_dir.empty() ? default_download_dir() : options().download_dir;
    fs::path file = dir / package_file_name(update.url, update.version);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      return std::unexpected(
          AppError::custom(fmt::format("cannot keep the update in {}: {}", dir.string(), ec.message())));
    if (auto w = files::write_file_atomic(file, data); !w) return std::unexpected(w.error());
    // The file stays in the directory when no installer opens, since this command in the error
    // text refers to it.
    const std::string command = "sudo apt install " + file.string();
    std::string uri = "file://" + file.string();
    // A launcher given in the options takes precedence over the desktop's default handler.
    auto opened = env_.options.launch_uri ? env_.options.launch_uri(uri) : open_default(uri);
    if (!opened) {
      log::warn(kLogTarget, "无法打开软件包安装程序: {}", opened.error().text());
      return std::unexpected(AppError::custom(fmt::format(
          "闻渊 {} 的软件包已下载并通过签名验证，但没有打开软件包安装程序（{}）。请在终端运行下面的命令安装：\n{}",
          update.version, opened.error().detail(), command)));
    }
    // Success here means that the installer was opened, not that the package has been installed.
    log::info(kLogTarget, "更新 {} 的软件包已交给软件包安装程序: {}", update.version, file.string());
    return {};
  }

  static Result<void> open_default(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // The message is copied before g_clear_error frees the error that owns it.
    std::string message = error ? error->message : "launch failed";
    g_clear_error(&error);
    return std::unexpected(AppError::custom(std::move(message)));
  }

  static void check(UpdaterPlugin& self, PluginCall& call) {
    // The job keeps a plain reference to the plugin, which must therefore outlive it; the
    // responder is copied because the call may be gone by then.
    self.env_.app.spawn([&self, respond = call.respond] { respond.reply(self.check_now()); });
  }

  static void download_and_install(UpdaterPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(rid, call, call.arg<std::int64_t>("rid"));
    // The job shares ownership of the record, so the page may close the resource during the
    // download.
    auto update = self.env_.resources.get<PendingUpdate>(rid);
    if (!update) return call.respond.reject(fmt::format("update resource {} does not exist", rid));
    auto channel = call.channel("onEvent");
    self.env_.app.spawn([&self, update, channel, respond = call.respond] {
      auto r = self.download_and_install_now(*update, channel);
      // Ends the channel on success and failure alike, before the answer, so that no progress
      // event is sent after the call is settled.
      if (channel) channel->end();
      if (!r) {
        log::error(kLogTarget, "{}", r.error().text());
        return respond.reject(r.error());
      }
      respond.resolve(nullptr);
    });
  }

  static constexpr PluginCommand<UpdaterPlugin> kCommands[] = {
      {"check", check},
      {"download_and_install", download_and_install},
  };

  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(PluginEnv& env) {
  // Runs while the plugin is being made, before its workers can create a curl handle; global
  // set-up should not be left to happen inside concurrent transfers.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return std::make_unique<UpdaterPlugin>(env);
}

}  // namespace lorewell::shell
