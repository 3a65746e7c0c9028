/*
 * Talks to one WebDAV folder through curl: it tests the folder, lists the snapshots in it, reads a
 * snapshot's version, and downloads or uploads one. A client method describes its call in a
 * Request and gives it to perform(), whose callbacks share a Transfer and fill an Exchange; the
 * method then makes a value or an error of that. PROPFIND bodies go on to libxml, which yields
 * file names or a size and ETag. The time limits are process-wide and are copied at the start of
 * an exchange.
 */
#include "services/webdav.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "services/crypto.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/host.hpp"
#include "util/http_status.hpp"
#include "util/log.hpp"
#include "util/percent_encoding.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::webdav {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 65536 bytes of text are kept unless a request sets its own cap; the rest is dropped without
// failing the request.
constexpr std::size_t kErrorBodyCap = 64 * 1024;
// 64 MiB. perform() also compares text_cap with this value to know that a cut body is a failure,
// so a request whose answer must be complete has to use exactly this cap.
constexpr std::size_t kListingCap = 64u << 20;

// Readers and writers copy the whole struct under this lock, so no thread sees a half-changed set
// of limits.
std::mutex g_timeouts_mutex;
Timeouts g_timeouts;

// Called before curl is used and again before XML is parsed, since the extract functions can run
// without a request having been made. Threads that arrive together wait until the first has
// finished both set-ups.
void init_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    xmlInitParser();
  });
}

bool is_2xx(long code) { return code >= 200 && code <= 299; }

// Characters a URL cannot carry as they are, percent-encoded in the part after the authority
// the way a browser's URL parser does (spaces, controls, non-ASCII, and " < > ^ ` { | }).
std::string encode_url_text(std::string_view url) {
  std::size_t start = 0;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    auto slash = url.find('/', scheme + 3);
    start = slash == std::string_view::npos ? url.size() : slash;
  }
  std::string out(url.substr(0, start));
  for (std::size_t i = start; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    // The percent sign is not in the set, so the "%20" that file_url() has already written does
    // not become "%2520". A zero byte is caught by the first test; strchr would otherwise match it
    // as the end of its list.
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>^`{|}", c)) {
      out += fmt::format("%{:02X}", c);
    } else if (c == '\\') {
      out += '/';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Scheme and host are in lower case, so they can be compared directly; url keeps the spelling curl
// gives.
struct ParsedUrl {
  std::string url;
  std::string scheme;
  std::string host;
};

// The URL as curl will send it, or the reason it cannot be used.
Result<ParsedUrl> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) return std::unexpected(AppError::custom("out of memory"));
  std::string encoded = encode_url_text(text);
  // With no flags set, curl refuses a text without a scheme instead of guessing one.
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, encoded.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(AppError::invalid_input(fmt::format("URL 无效: {}", curl_url_strerror(rc))));
  // curl allocates the text it returns, so it is copied and then released. A part the URL lacks
  // comes back empty.
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(h.get(), which, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  };
  ParsedUrl p{part(CURLUPART_URL), unicode::to_lower(part(CURLUPART_SCHEME)), unicode::to_lower(part(CURLUPART_HOST))};
  if (p.scheme != "http" && p.scheme != "https")
    return std::unexpected(AppError::invalid_input(fmt::format("不支持的协议: {}", p.scheme)));
  return p;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]" || host == "::1") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// What one exchange with the server gave.
struct Exchange {
  bool responded = false;  // a status line arrived
  long status = 0;
  bool transfer_failed = false;
  std::string error;  // the transfer's failure, when it failed
  std::string text;   // the body (capped), unless it went to a file
  std::string content_type;
  bool local_failed = false;  // reading or writing the local file failed
  std::string local_error;
  std::uint64_t downloaded = 0;  // the 2xx body's bytes written to the file
};

// A descriptor of -1 means the request has no such file. The descriptors stay the caller's and
// must be open until perform() returns.
struct Request {
  const char* method = "GET";
  std::string url;
  std::vector<std::string> headers;
  int upload_fd = -1;
  curl_off_t upload_size = 0;
  int download_fd = -1;  // takes a 2xx body
  std::size_t text_cap = kErrorBodyCap;
  bool bounded = false;            // applies the whole-request limit, else the whole-transfer one
  std::uint64_t download_cap = 0;  // bytes a 2xx body may write to download_fd
};

// The state the three curl callbacks share, living on the stack of perform(). The flags record why
// a callback ended the transfer, which curl's own code does not tell. last_total starts at -1 so
// that the first progress call counts as movement even at zero bytes.
struct Transfer {
  CURL* curl = nullptr;
  const Request* req = nullptr;
  Exchange* ex = nullptr;
  std::stop_token stop;
  std::chrono::milliseconds stall{};
  Clock::time_point last_progress = Clock::now();
  curl_off_t last_total = -1;
  bool stalled = false;
  bool stopped = false;
  bool text_overflow = false;
  std::uint64_t downloaded = 0;
  bool too_large = false;
};

// Returning less than len makes curl fail the transfer. The status decides where the bytes go: a
// 2xx body is written to the download file, and the text of an error answer is kept in memory, so
// an error page does not end up in the snapshot.
size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (t->req->download_fd >= 0 && is_2xx(code)) {
    t->downloaded += len;
    t->ex->downloaded = t->downloaded;
    // Tested before the write, so the file does not grow past the cap.
    if (t->downloaded > t->req->download_cap) {
      t->too_large = true;
      return 0;
    }
    if (auto written = files::write_all(t->req->download_fd, data, len); !written) {
      t->ex->local_failed = true;
      t->ex->local_error = written.error().detail();
      return 0;
    }
    return len;
  }
  // With 65000 bytes held and a cap of 65536 there is room for 536: a chunk of 1000 adds those and
  // sets text_overflow. The full length is still returned, so the transfer goes on to its end.
  std::size_t room = t->req->text_cap > t->ex->text.size() ? t->req->text_cap - t->ex->text.size() : 0;
  if (len > room) t->text_overflow = true;
  t->ex->text.append(data, std::min(len, room));
  return len;
}

// Zero at the end of the file is what tells curl that the body is complete. A read broken off by a
// signal is repeated; another error aborts the upload and leaves its text for upload_snapshot().
size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  for (;;) {
    ssize_t r = ::read(t->req->upload_fd, buffer, size * n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      t->ex->local_failed = true;
      t->ex->local_error = std::strerror(errno);
      return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(r);
  }
}

// A result other than 0 ends the transfer. curl also calls this while nothing moves, which is how
// a stop request or a silent server is noticed. Bytes of both directions are added up, so movement
// in either one restarts the stall clock.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->stopped = true;
    return 1;
  }
  auto now = Clock::now();
  if (dlnow + ulnow != t->last_total) {
    t->last_total = dlnow + ulnow;
    t->last_progress = now;
  } else if (now - t->last_progress >= t->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Failures are reported inside the Exchange. A caller has to look at transfer_failed as well as
// the status, because a body can break off after a 200 has arrived. A URL that is refused gives an
// Exchange with no response and status 0.
Exchange perform(const Request& req, const std::string& auth, const std::stop_token& stop) {
  init_libraries();
  Exchange ex;
  auto fail = [&](std::string why) {
    ex.transfer_failed = true;
    ex.error = std::move(why);
    return ex;
  };
  auto url = parse_url(req.url);
  if (!url) return fail(url.error().detail());
  if (url->scheme == "http" && !is_loopback_host(url->host))
    log::warn(kLogTarget, "[webdav] 正在通过未加密的 http 向 {} 发送 Basic 认证，密码可能被他人截获，建议改用 https",
              url->host);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("curl unavailable");
  // One copy serves the whole exchange, so the error texts below name the limits that were really
  // applied even if set_timeouts() runs meanwhile.
  const Timeouts t = timeouts();
  Transfer tr{curl.get(), &req, &ex, stop, t.stall};

  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: " + auth).c_str());
  for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
  // curl keeps the pointer to the list and does not copy it, so it must live until the transfer is
  // over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url->url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A server on this machine is reached directly, never through a configured proxy.
  if (is_loopback_host(url->host)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // A redirect is returned as its 3xx status, which the methods report as a failure; the login is
  // not sent on to the address it names.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its time-outs, which matters in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>((req.bounded ? t.request : t.transfer).count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &tr);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &tr);
  if (req.upload_fd >= 0) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &tr);
    // The size is given beforehand, so curl can announce the length of the body and knows when it
    // is complete.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, req.upload_size);
  }

  CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) ex.content_type = type;
  ex.status = code;
  // An interim answer (100 Continue) is no answer.
  ex.responded = code >= 200;
  if (rc != CURLE_OK) {
    ex.transfer_failed = true;
    // The flags come before curl's code, because an abort from a callback reaches here as a
    // general code that does not say whether the user, the stall clock or the size cap ended it.
    if (tr.stopped) {
      ex.error = "已取消";
    } else if (tr.stalled) {
      ex.error = fmt::format("超过 {} 毫秒没有数据往来，连接超时", t.stall.count());
    } else if (tr.too_large) {
      ex.error = fmt::format("内容超过 {} 字节，已停止下载", req.download_cap);
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      ex.error = fmt::format("超过 {} 毫秒仍未完成，已停止", (req.bounded ? t.request : t.transfer).count());
    } else if (ex.local_failed) {
      ex.error = fmt::format("本地文件读写失败: {}", ex.local_error);
    } else {
      ex.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
  } else if (tr.text_overflow && req.download_fd < 0 && is_2xx(code) && req.text_cap == kListingCap) {
    // curl saw a success here, but a listing cut at the cap could lack files or break off inside
    // an element, so it is turned into a failure.
    ex.transfer_failed = true;
    ex.error = "响应过大";
  }
  return ex;
}

// The charset parameter of a Content-Type value.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::string lower = unicode::to_lower(content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  // The 8 is the length of "charset=". A header of text/xml; charset="UTF-8"; x=1 gives utf-8,
  // without the quotes and the parameter after it.
  std::string value = lower.substr(at + 8);
  if (auto end = value.find(';'); end != std::string::npos) value.resize(end);
  std::erase(value, '"');
  value = std::string(unicode::trim(value));
  if (value.empty()) return std::nullopt;
  return value;
}

std::string percent_decode_or_keep(std::string_view part) {
  // "%E4%BD%A0" decodes to one character, while "%FF" alone is not valid UTF-8 and stays as those
  // three characters.
  std::string out = percent::decode_lenient(part);
  return unicode::is_valid_utf8(out) ? out : std::string(part);
}

bool local_name_is(const xmlNode* node, std::string_view name) {
  if (node->type != XML_ELEMENT_NODE || !node->name) return false;
  // libxml stores the name without its prefix, so D:response and d:response are alike here. The
  // name passed in must be in lower case, as the element's letters alone are lowered.
  std::string_view local(reinterpret_cast<const char*>(node->name));
  if (local.size() != name.size()) return false;
  for (std::size_t i = 0; i < local.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(local[i])) != name[i]) return false;
  // The DAV: namespace, whatever its prefix, or no namespace at all.
  return !node->ns || !node->ns->href || std::string_view(reinterpret_cast<const char*>(node->ns->href)) == "DAV:";
}

// The code of a "HTTP/1.1 404 Not Found" status element; 0 when there is none to read.
long status_code_of(const xmlNode* status) {
  xmlChar* content = xmlNodeGetContent(status);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  std::string_view t = unicode::trim(text);
  auto space = t.find(' ');
  // For "HTTP/1.1 404 Not Found" the space is at 8, so at least 12 characters are needed and the
  // three from position 9 give 404.
  if (space == std::string_view::npos || t.size() < space + 4) return 0;
  long code = 0;
  for (char c : t.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// A response names a member unless the server says it failed: a status of its own outside 2xx,
// or property sets none of which succeeded (a 404 propstat is a file that is not there).
bool names_a_member(const xmlNode* response) {
  // A response with one property set at 404 and another at 200 is a member; with the 404 set alone
  // it is not. A status that cannot be read gives 0 and counts in the member's favour, as does a
  // response without property sets.
  bool sets = false, found = false;
  for (const xmlNode* child = response->children; child; child = child->next) {
    if (local_name_is(child, "status")) {
      const long code = status_code_of(child);
      if (code != 0 && !is_2xx(code)) return false;
    } else if (local_name_is(child, "propstat")) {
      sets = true;
      long code = 0;
      for (const xmlNode* g = child->children; g; g = g->next)
        if (local_name_is(g, "status")) code = status_code_of(g);
      found = found || code == 0 || is_2xx(code);
    }
  }
  return !sets || found;
}

// Goes down through elements until it meets a response and does not search inside that for others.
// Hrefs are taken from a response's direct children, so one nested in a property is not mistaken
// for a file.
void collect_hrefs(const xmlNode* node, std::vector<std::string>& out) {
  for (const xmlNode* n = node; n; n = n->next) {
    if (local_name_is(n, "response")) {
      if (!names_a_member(n)) continue;
      for (const xmlNode* child = n->children; child; child = child->next) {
        if (!local_name_is(child, "href")) continue;
        xmlChar* content = xmlNodeGetContent(child);
        if (content) out.emplace_back(reinterpret_cast<const char*>(content));
        xmlFree(content);
      }
    } else if (n->type == XML_ELEMENT_NODE) {
      collect_hrefs(n->children, out);
    }
  }
}

// An error page says no more than its status line; other text is kept, cut short.
Result<void> upload_error(const Exchange& ex) {
  constexpr std::size_t kShownChars = 200;
  const std::string body = unicode::lossy(ex.text);
  const std::string head = unicode::to_lower(unicode::take_chars(unicode::trim(body), 256));
  // The content type is asked first; the start of the body, up to 256 characters in lower case,
  // catches a page sent under another type.
  const bool html = unicode::to_lower(ex.content_type).find("html") != std::string::npos ||
                    head.starts_with("<!doctype") || head.starts_with("<html") ||
                    head.find("<body") != std::string::npos;
  if (html) return std::unexpected(AppError::custom(fmt::format("上传失败 ({})", status_text(ex.status))));
  return std::unexpected(AppError::custom(
      fmt::format("上传失败 ({}): {}", status_text(ex.status), unicode::take_chars(body, kShownChars))));
}

// A file name that some server could still read as more than one path segment, even encoded:
// servers that decode "%2F" before splitting the path would follow a slash or a dot segment.
bool unsafe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return true;
  // The byte is compared as unsigned, since with a signed char the bytes of a non-ASCII name would
  // be negative and look like control characters.
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

// The failure of an exchange by the rules the test, the listing and the download share: no
// response, a refused login, a missing folder or file, another status outside 2xx.
std::optional<AppError> status_failure(const Exchange& ex, std::string_view failed, AppError missing) {
  // No value means a 2xx status and nothing more: a body that broke off afterwards is for the
  // caller to check through transfer_failed. The order lets a refused login be reported as that
  // even when its body did not arrive whole.
  if (!ex.responded) return AppError::custom(fmt::format("{}: {}", failed, ex.error));
  if (ex.status == 401 || ex.status == 403) return AppError::custom(std::string(kAuthFailed));
  if (ex.status == 404) return missing;
  if (!is_2xx(ex.status)) return AppError::custom(fmt::format("{}，服务器返回 {}", failed, status_text(ex.status)));
  return std::nullopt;
}

}  // namespace

Timeouts timeouts() {
  std::lock_guard lock(g_timeouts_mutex);
  return g_timeouts;
}

void set_timeouts(const Timeouts& t) {
  std::lock_guard lock(g_timeouts_mutex);
  g_timeouts = t;
}

Json serialize_remote_snapshot(const RemoteSnapshot& s) {
  Json j = Json::object();
  j["filename"] = s.filename;
  j["device"] = s.device;
  return j;
}

WebDavClient::WebDavClient(std::string_view url, std::string_view username, std::string_view password) {
  std::string joined = std::string(username) + ":" + std::string(password);
  auth_ = "Basic " + base64::encode(joined);
  std::fill(joined.begin(), joined.end(), '\0');
  while (url.ends_with('/')) url.remove_suffix(1);
  folder_url_ = std::string(url);
}

std::string WebDavClient::file_url(std::string_view name) const {
  return folder_url_ + "/" + percent_encode_segment(name);
}

Result<void> WebDavClient::test_connection() const {
  // Depth 0 asks about the folder itself, not its contents, which keeps the answer small.
  Request req{"PROPFIND", folder_url_, {"Depth: 0"}};
  req.bounded = true;
  Exchange ex = perform(req, auth_, stop_);
  // Caught here for its own wording, before status_failure() would report the missing response as
  // a failed connection.
  if (!ex.responded) return std::unexpected(AppError::custom(fmt::format("网络错误: {}", ex.error)));
  if (auto failed =
          status_failure(ex, "连接失败", AppError::custom("云端文件夹不存在，请先在 WebDAV 服务端创建该文件夹")))
    return std::unexpected(*failed);
  // An answer that never finished is no working connection.
  if (ex.transfer_failed) return std::unexpected(AppError::custom(fmt::format("连接失败: {}", ex.error)));
  return {};
}

Result<std::vector<RemoteSnapshot>> WebDavClient::list_remote_snapshots() const {
  // Depth 1 covers the folder and its direct members, and a PROPFIND without a body asks for the
  // usual properties.
  Request req{"PROPFIND", folder_url_, {"Depth: 1", "Content-Type: application/xml"}};
  req.bounded = true;
  req.text_cap = kListingCap;
  Exchange ex = perform(req, auth_, stop_);
  if (auto failed = status_failure(ex, "列目录失败", AppError::custom("云端文件夹不存在")))
    return std::unexpected(*failed);
  if (ex.transfer_failed) return std::unexpected(AppError::custom(fmt::format("读取响应失败: {}", ex.error)));
  auto names = extract_href_names(ex.text, charset_of(ex.content_type));
  if (!names) return std::unexpected(AppError::custom(fmt::format("读取响应失败: {}", names.error().detail())));
  std::vector<RemoteSnapshot> out;
  // Other files in the folder are passed over, so it may be shared with things that are not
  // snapshots.
  for (const auto& name : *names)
    if (auto s = parse_snapshot_name(name)) out.push_back(std::move(*s));
  // The names arrive sorted, and a stable sort keeps that order among snapshots with the same
  // device name.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.device < b.device; });
  return out;
}

// The target is created or emptied before the request goes out, and a failure leaves in it
// whatever had been written. A caller should therefore pass a temporary path and use the file
// after success alone.
Result<std::uint64_t> WebDavClient::download_snapshot(std::string_view name, const fs::path& to) const {
  if (unsafe_file_name(name))
    return std::unexpected(AppError::custom(fmt::format("下载失败: 无效的文件名: {}", unicode::lossy(name))));
  files::UniqueFd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return std::unexpected(AppError::io(std::error_code(errno, std::system_category())));
  Request req{"GET", file_url(name)};
  req.download_fd = out.fd;
  req.download_cap = max_download_;
  struct statvfs room {};
  if (::fstatvfs(out.fd, &room) == 0) {
    // The cap also leaves 64 MiB of the disk free: with 1024 MiB available, at most 960 MiB are
    // accepted. With 64 MiB or less the cap is 0 and the first byte ends the download. If the free
    // space cannot be read, max_download_ alone applies.
    const std::uint64_t free = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    const std::uint64_t margin = 64ull << 20;
    req.download_cap = std::min(req.download_cap, free > margin ? free - margin : 0);
  }
  Exchange ex = perform(req, auth_, stop_);
  if (auto failed = status_failure(ex, "下载失败", AppError::not_found("云端暂无同步数据，请先推送")))
    return std::unexpected(*failed);
  if (ex.transfer_failed) return std::unexpected(AppError::custom(fmt::format("读取响应失败: {}", ex.error)));
  // Success is reported after the bytes were flushed to the disk, so a full disk or a failing
  // device still shows up as an error here.
  if (::fsync(out.fd) != 0) return std::unexpected(AppError::io(std::error_code(errno, std::system_category())));
  return ex.downloaded;
}

Result<RemoteVersion> WebDavClient::snapshot_version(std::string_view name) const {
  if (unsafe_file_name(name))
    return std::unexpected(AppError::custom(fmt::format("下载失败: 无效的文件名: {}", unicode::lossy(name))));
  Request req{"PROPFIND", file_url(name), {"Depth: 0", "Content-Type: application/xml"}};
  req.bounded = true;
  // The listing cap is used for a single file too, so that an overlong answer is an error and is
  // not parsed in part.
  req.text_cap = kListingCap;
  Exchange ex = perform(req, auth_, stop_);
  if (auto failed = status_failure(ex, "下载失败", AppError::not_found("云端暂无同步数据，请先推送")))
    return std::unexpected(*failed);
  if (ex.transfer_failed) return std::unexpected(AppError::custom(fmt::format("读取响应失败: {}", ex.error)));
  auto version = extract_version(ex.text, charset_of(ex.content_type));
  if (!version) return std::unexpected(AppError::custom(fmt::format("读取响应失败: {}", version.error().detail())));
  // A server that gives no usable size yields an empty RemoteVersion and no error, so a caller has
  // to treat that value as an unknown version.
  return version->value_or(RemoteVersion{});
}

Result<void> WebDavClient::upload_snapshot(std::string_view name, const fs::path& from) const {
  if (unsafe_file_name(name))
    return std::unexpected(AppError::custom(fmt::format("上传失败: 无效的文件名: {}", unicode::lossy(name))));
  files::UniqueFd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(AppError::io(std::error_code(errno, std::system_category())));
  std::error_code ec;
  // This size is what curl sends as the length, so the file must not change until the upload has
  // ended.
  auto size = fs::file_size(from, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  Request req{"PUT", file_url(name), {"Content-Type: application/octet-stream"}};
  req.upload_fd = in.fd;
  req.upload_size = static_cast<curl_off_t>(size);
  Exchange ex = perform(req, auth_, stop_);
  // Looked at first, since a failed read also aborts the transfer and would otherwise be reported
  // as a problem with the server.
  if (ex.local_failed) return std::unexpected(AppError::io(fmt::format("读取快照文件失败: {}", ex.local_error)));
  if (!ex.responded) return std::unexpected(AppError::custom(fmt::format("上传失败: {}", ex.error)));
  if (is_2xx(ex.status)) return {};
  if (ex.status == 401 || ex.status == 403) return std::unexpected(AppError::custom(std::string(kAuthFailed)));
  // WebDAV servers answer 409 to a PUT whose parent folder does not exist, so it means the same
  // here as 404.
  if (ex.status == 404 || ex.status == 409)
    return std::unexpected(AppError::custom("云端文件夹不存在，请先在 WebDAV 服务端创建"));
  return upload_error(ex);
}

Result<std::string> resolve_webdav_password(database::DbMutex& db, const WebDavConfig& config) {
  // A password given in the config wins over the stored one. An empty one counts as not given and
  // falls through to the stored password of the configured user.
  if (config.password && !config.password->empty()) return *config.password;
  auto stored = crypto::load_webdav_password(db, config.username);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(AppError::custom(std::string(kNoPassword)));
  return std::move(**stored);
}

std::string snapshot_name_for(const std::optional<std::string>& host_name) {
  std::string_view name = host_name ? std::string_view(*host_name) : std::string_view("unknown");
  std::string device;
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t cp = unicode::next_code_point(name, pos);
    // A host called "My PC" gives "lw-sync-my_pc.zip". Letters and digits of other scripts are
    // kept, and a missing host name gives "lw-sync-unknown.zip".
    if (cp == U'-' || unicode::is_alphanumeric(cp)) {
      unicode::append_utf8(device, cp);
    } else {
      device += '_';
    }
  }
  return "lw-sync-" + unicode::to_lower(device) + ".zip";
}

std::string own_snapshot_name() { return snapshot_name_for(host::host_name()); }

std::string snapshot_name_or_default(const std::optional<std::string>& name) {
  return name ? *name : own_snapshot_name();
}

std::optional<RemoteSnapshot> parse_snapshot_name(std::string_view name) {
  constexpr std::string_view kPrefix = "lw-sync-", kSuffix = ".zip";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  // Prefix and suffix are stripped as often as they occur, so "lw-sync-lw-sync-a.zip" shows the
  // device "a", while the filename keeps the full name needed to fetch it.
  std::string_view device = name;
  while (device.starts_with(kPrefix)) device.remove_prefix(kPrefix.size());
  while (device.ends_with(kSuffix)) device.remove_suffix(kSuffix.size());
  return RemoteSnapshot{std::string(name), std::string(device)};
}

namespace {

using XmlDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// The parsed body; none for a body with no XML.
Result<XmlDoc> parse_multistatus(std::string_view body, const std::optional<std::string>& charset) {
  init_libraries();
  // An empty body is a null document, not an error: extract_href_names() then returns an empty
  // list and extract_version() no version. A caller must test the document before using it.
  if (unicode::trim(body).empty()) return XmlDoc(nullptr, xmlFreeDoc);
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) return std::unexpected(AppError::custom("out of memory"));
  // No network, no entity expansion, no DTD loading.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), body.data(), static_cast<int>(body.size()), "propfind.xml",
                                    charset ? charset->c_str() : nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  XmlDoc owned(doc, xmlFreeDoc);
  // A document that libxml could build in part but found malformed is refused as well.
  if (!doc || !ctxt->wellFormed) {
    const xmlError* err = xmlCtxtGetLastError(ctxt.get());
    std::string why = err && err->message ? std::string(unicode::trim(err->message)) : "malformed XML";
    return std::unexpected(AppError::custom(fmt::format("目录列表不是合法的 XML: {}", why)));
  }
  return owned;
}

// Searches depth first, so the response found is the first in document order. Depth 0 asks about
// one resource, which is why one is enough.
const xmlNode* first_response(const xmlNode* node) {
  for (const xmlNode* n = node; n; n = n->next) {
    if (local_name_is(n, "response")) return n;
    if (n->type != XML_ELEMENT_NODE) continue;
    if (const xmlNode* inner = first_response(n->children)) return inner;
  }
  return nullptr;
}

std::string text_of(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return std::string(unicode::trim(out));
}

// The tag when it is a strong one ("W/" marks a weak tag, which does not promise the same bytes).
std::string strong_etag(std::string_view tag) {
  // "\"abc\"" is returned with its quotes; W/"abc", an unquoted tag and a lone quote give an empty
  // text, which stands for no usable tag.
  if (tag.size() < 2 || !tag.starts_with('"') || !tag.ends_with('"')) return {};
  return std::string(tag);
}

}  // namespace

Result<std::optional<RemoteVersion>> extract_version(std::string_view body, const std::optional<std::string>& charset) {
  auto doc = parse_multistatus(body, charset);
  if (!doc) return std::unexpected(doc.error());
  const xmlNode* response = *doc ? first_response(xmlDocGetRootElement(doc->get())) : nullptr;
  // A response that reports the file as missing gives no version, like a body with no response at
  // all.
  if (!response || !names_a_member(response)) return std::nullopt;
  std::optional<std::uint64_t> size;
  std::string etag;
  for (const xmlNode* set = response->children; set; set = set->next) {
    if (!local_name_is(set, "propstat")) continue;
    long code = 0;
    const xmlNode* prop = nullptr;
    for (const xmlNode* g = set->children; g; g = g->next) {
      if (local_name_is(g, "status")) code = status_code_of(g);
      if (local_name_is(g, "prop")) prop = g;
    }
    // A property set with a failed status lists properties the server does not have, so its values
    // are not read; a set without a readable status is.
    if ((code != 0 && !is_2xx(code)) || !prop) continue;
    for (const xmlNode* p = prop->children; p; p = p->next) {
      if (local_name_is(p, "getetag")) etag = strong_etag(text_of(p));
      if (!local_name_is(p, "getcontentlength")) continue;
      const std::string v = text_of(p);
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // The whole text must be a number: "1024" is taken, "1024 B" is not and leaves the size as
      // it was.
      if (ec == std::errc() && end == v.data() + v.size() && !v.empty()) size = n;
    }
  }
  // The size is required and the tag is optional, so a tag without a size gives no version.
  if (!size) return std::nullopt;
  return RemoteVersion{etag, *size};
}

Result<std::vector<std::string>> extract_href_names(std::string_view body, const std::optional<std::string>& charset) {
  std::vector<std::string> names;
  auto doc = parse_multistatus(body, charset);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return names;
  std::vector<std::string> hrefs;
  collect_hrefs(xmlDocGetRootElement(doc->get()), hrefs);
  for (const auto& raw : hrefs) {
    std::string_view href = unicode::trim(raw);
    // Servers write folders, the listed one among them, with a closing slash, and those are not
    // files. From "/dav/lw-sync-a%20b.zip?x=1" the query is cut, the part after the last slash
    // taken and decoded to "lw-sync-a b.zip".
    if (href.empty() || href.ends_with('/')) continue;
    if (auto q = href.find_first_of("?#"); q != std::string_view::npos) href = href.substr(0, q);
    auto slash = href.rfind('/');
    std::string_view last = slash == std::string_view::npos ? href : href.substr(slash + 1);
    if (last.empty()) continue;
    names.push_back(percent_decode_or_keep(last));
  }
  std::sort(names.begin(), names.end());
  // unique() drops neighbours alone, so it relies on the sort before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string status_text(long code) {
  if (auto phrase = http::reason_phrase(code)) return fmt::format("{} {}", code, *phrase);
  // A code without a known phrase is padded to three digits, so 0 reads "000 <unknown status
  // code>".
  return fmt::format("{:03} <unknown status code>", code);
}

std::string percent_encode_segment(std::string_view name) {
  // A name of dots alone would be a dot segment: its dots are encoded too.
  const bool dots_only = !name.empty() && name.find_first_not_of('.') == std::string_view::npos;
  // The name ".." becomes "%2E%2E", because the dot is missing from the characters kept for such a
  // name.
  return percent::encode(name, dots_only ? "-_~" : percent::kUnreservedKept);
}

}  // namespace lorewell::services::webdav
