// The WebDAV client of cloud sync: one folder on a WebDAV server, one snapshot file per computer
// ("lw-sync-{device}.zip"), and only four requests: PROPFIND depth 0 (connection test, a
// snapshot's version) and depth 1 (listing), GET (download) and PUT (upload). Nothing is created,
// moved or deleted on the server besides the snapshot files.
//
// Every request carries Basic authentication, is sent once, and ends by time-out when the
// server cannot be reached or stops sending; redirects are not followed. Only http and https
// URLs are used. Bodies stream to and from files. A client serves one operation; clients share
// nothing, so any number may run at once on different threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "database/notes.hpp"
#include "models/inputs.hpp"
#include "util/json.hpp"

namespace lorewell::services::webdav {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::webdav";
inline constexpr std::string_view kNoPassword = "未配置密码，请先在设置中保存 WebDAV 密码";
inline constexpr std::string_view kAuthFailed = "认证失败，请检查用户名/密码";

struct Timeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // No byte sent or received for this long ends a transfer.
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
  // Whole-request limit of the small requests (the two PROPFINDs).
  std::chrono::milliseconds request{std::chrono::seconds(120)};
  // Whole-transfer limit of a snapshot's download or upload: a server that trickles does not
  // hold the run for ever.
  std::chrono::milliseconds transfer{std::chrono::hours(2)};
};

// The most a snapshot download may write; less where the disk has less room.
inline constexpr std::uint64_t kMaxDownloadBytes = 64ull << 30;
// The time-outs every new client takes; process-wide, tests shorten them.
Timeouts timeouts();
void set_timeouts(const Timeouts& t);

struct RemoteSnapshot {
  std::string filename;
  std::string device;
};
Json serialize_remote_snapshot(const RemoteSnapshot& s);
inline void to_json(Json& j, const RemoteSnapshot& s) { j = serialize_remote_snapshot(s); }

// One version of a file on the server, as its properties tell: its strong entity tag (empty when
// the server gave none, or only a weak one, which does not promise the same bytes) and its size.
struct RemoteVersion {
  std::string etag;
  std::uint64_t size = 0;
  // Known to be the same bytes: the same strong tag and the same size.
  bool same_as(const RemoteVersion& other) const { return !etag.empty() && etag == other.etag && size == other.size; }
};

class WebDavClient {
 public:
  // Cannot fail; a bad URL fails when a request is sent.
  WebDavClient(std::string_view url, std::string_view username, std::string_view password);

  // The URL with every trailing "/" removed.
  const std::string& folder_url() const { return folder_url_; }
  // "Basic " + base64(username ":" password).
  const std::string& auth() const { return auth_; }
  // folder_url + "/" + the name percent-encoded as one path segment.
  std::string file_url(std::string_view name) const;

  // Ends transfers early when stop is requested.
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }
  // The most a download may write (kMaxDownloadBytes unless set).
  void set_max_download(std::uint64_t bytes) { max_download_ = bytes; }

  Result<void> test_connection() const;
  Result<std::vector<RemoteSnapshot>> list_remote_snapshots() const;
  // A name with a slash, a backslash or a control character, or one of "." and "..", is refused
  // before anything is sent: some servers decode an encoded slash and would follow it.
  // Writes the file's bytes to `to`; a 404 is NotFound "云端暂无同步数据，请先推送". A body
  // beyond the client's maximum or the disk's free room (less a margin) is cut off as a failure.
  // The size is that of the bytes written.
  Result<std::uint64_t> download_snapshot(std::string_view name, const std::filesystem::path& to) const;
  // The version the server holds now (PROPFIND depth 0 of the file), with the download's name
  // check and its failures.
  Result<RemoteVersion> snapshot_version(std::string_view name) const;
  Result<void> upload_snapshot(std::string_view name, const std::filesystem::path& from) const;

 private:
  std::string folder_url_;
  std::string auth_;
  std::stop_token stop_;
  std::uint64_t max_download_ = kMaxDownloadBytes;
};

// The configuration's password when given and not empty, else the stored one of the user name;
// the error is the store's, or Custom "未配置密码，请先在设置中保存 WebDAV 密码".
Result<std::string> resolve_webdav_password(database::DbMutex& db, const WebDavConfig& config);

// "lw-sync-{}.zip" of a host name ("unknown" when none): every character that is neither
// alphanumeric nor "-" becomes "_", then lowercase.
std::string snapshot_name_for(const std::optional<std::string>& host_name);
std::string own_snapshot_name();
// The given name (an empty text counts as given), else this computer's own.
std::string snapshot_name_or_default(const std::optional<std::string>& name);
// A snapshot file name ("lw-sync-" ... ".zip", exact case) with its device part.
std::optional<RemoteSnapshot> parse_snapshot_name(std::string_view name);

// The file names of a PROPFIND multistatus body: the last path segment of each response's href
// (any namespace prefix, the DAV: namespace or none), percent-decoded (kept undecoded when that
// is not UTF-8), folders dropped, sorted and without duplicates. A body with no XML gives none; a
// body that is not well-formed XML fails with the parser's description.
Result<std::vector<std::string>> extract_href_names(std::string_view body, const std::optional<std::string>& charset);

// The version a PROPFIND multistatus body gives of its first member: getetag and
// getcontentlength of a property set that succeeded. No length: none.
Result<std::optional<RemoteVersion>> extract_version(std::string_view body, const std::optional<std::string>& charset);

// "500 Internal Server Error"; a code without a standard phrase gives "<unknown status code>".
std::string status_text(long code);

// Every byte except A-Z a-z 0-9 - . _ ~ as %XX; a name of dots alone has its dots encoded too.
std::string percent_encode_segment(std::string_view name);

}  // namespace lorewell::services::webdav
