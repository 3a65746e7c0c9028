/*
 * Checks a WebDAV client that keeps snapshot files in one remote folder, from its text helpers up
 * to whole transfers. The first tests feed literal XML bodies and file names to free functions.
 * The middle ones run the client against a scripted local HTTP stub, comparing both the requests
 * it sends and the error texts it returns. The last runs the same calls against a WebDAV server
 * backed by real files. Time-outs are shared state behind timeouts() and set_timeouts(), so a test
 * that changes them has to hand the old values back to the tests after it.
 */
#include "services/webdav.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/http_stub.hpp"
#include "support/temp_dir.hpp"
#include "support/webdav_server.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"

namespace lorewell::services::webdav {
namespace {

using testing::HttpStub;
using testing::read_file;
using namespace std::chrono_literals;

// Short time-outs for the tests that wait on a silent server; restored afterwards.
class ShortTimeouts {
 public:
  // saved_ is filled in the initializer list, before the body replaces the values; read any later
  // it would hold the short ones.
  explicit ShortTimeouts(std::chrono::milliseconds stall = 1s) : saved_(timeouts()) {
    // Three values are given here and the fourth, which the trickling test sets as well, is left
    // to its default.
    set_timeouts({500ms, stall, 5s});
  }
  // Runs on every way out of the test, including the early return of a failed ASSERT.
  ~ShortTimeouts() { set_timeouts(saved_); }

 private:
  Timeouts saved_;
};

// Builds a listing with one successful response per href. The prefix goes on the element names and
// on the namespace declaration alike: "d" gives d:multistatus with xmlns:d, while an empty prefix
// makes DAV: the default namespace. Hrefs are pasted in unescaped, so a caller has to pass valid
// XML text, such as a&amp;b for a&b.
std::string multistatus(const std::vector<std::string>& hrefs, std::string_view prefix = "D") {
  std::string xmlns = prefix.empty() ? " xmlns=\"DAV:\"" : fmt::format(" xmlns:{}=\"DAV:\"", prefix);
  // Holds the colon too, so the same format strings serve both the prefixed and the unprefixed
  // form.
  std::string p = prefix.empty() ? "" : std::string(prefix) + ":";
  std::string out = fmt::format("<?xml version=\"1.0\" encoding=\"utf-8\"?><{}multistatus{}>", p, xmlns);
  for (const auto& h : hrefs)
    out += fmt::format(
        "<{0}response><{0}href>{1}</{0}href><{0}propstat><{0}status>HTTP/1.1 200 OK</{0}status>"
        "</{0}propstat></{0}response>",
        p, h);
  return out + fmt::format("</{}multistatus>", p);
}

// Expected names are the last path segment of each href, sorted and without duplicates: the first
// case sends b before a and wants a before b, and the folder's own entry, which ends in a slash,
// yields nothing. Foreign files such as notes.txt still appear at this level;
// list_remote_snapshots is what drops them.
TEST(WebDavListing, NamesFromResponseHrefs) {
  using V = std::vector<std::string>;
  struct {
    const char* what;
    std::string body;
    // Decoding is undone when it makes no valid text: %20 becomes a blank, but %FF would be a byte
    // that is not UTF-8, so that name keeps its escape, and %zz is no escape at all.
    V names;
  } cases[] = {
      {"folder, snapshots and a foreign file",
       multistatus({"/dav/notes/", "/dav/notes/lw-sync-b.zip", "/dav/notes/lw-sync-a.zip", "/dav/notes/notes.txt"}),
       V{"lw-sync-a.zip", "lw-sync-b.zip", "notes.txt"}},
      {"lower-case prefix", multistatus({"/x/lw-sync-a.zip"}, "d"), V{"lw-sync-a.zip"}},
      {"other prefix", multistatus({"/x/lw-sync-a.zip"}, "lp1"), V{"lw-sync-a.zip"}},
      {"default namespace", multistatus({"/x/lw-sync-a.zip"}, ""), V{"lw-sync-a.zip"}},
      {"percent-encoded name", multistatus({"/dav/lw-sync-my%20pc.zip"}), V{"lw-sync-my pc.zip"}},
      {"encoding that is not UTF-8 stays", multistatus({"/dav/lw-sync-%FF.zip"}), V{"lw-sync-%FF.zip"}},
      {"a lone percent stays, plus stays", multistatus({"/dav/a%zz+b.zip"}), V{"a%zz+b.zip"}},
      {"full URL and bare name are one file", multistatus({"https://h.example/dav/lw-sync-pc.zip", "lw-sync-pc.zip"}),
       V{"lw-sync-pc.zip"}},
      {"entities are text", multistatus({"/dav/a&amp;b.zip"}), V{"a&b.zip"}},
      {"blanks around the href", multistatus({"\n  /dav/lw-sync-a.zip  \n"}), V{"lw-sync-a.zip"}},
      {"empty body", "", V{}},
      {"no responses", "<D:multistatus xmlns:D=\"DAV:\"/>", V{}},
      {"hrefs outside a response, or in another namespace, are not members",
       "<D:multistatus xmlns:D=\"DAV:\" xmlns:X=\"urn:x\"><D:response><D:href>/d/lw-sync-a.zip</D:href>"
       "<D:propstat><D:prop><D:owner><D:href>/principals/lw-sync-owner.zip</D:href></D:owner></D:prop>"
       "</D:propstat></D:response><X:response><X:href>/d/lw-sync-x.zip</X:href></X:response></D:multistatus>",
       V{"lw-sync-a.zip"}},
      {"responses the server says failed are not members",
       "<D:multistatus xmlns:D=\"DAV:\">"
       "<D:response><D:href>/d/lw-sync-gone.zip</D:href><D:propstat><D:status>HTTP/1.1 404 Not Found</D:status>"
       "</D:propstat></D:response>"
       "<D:response><D:href>/d/lw-sync-denied.zip</D:href><D:status>HTTP/1.1 403 Forbidden</D:status></D:response>"
       "<D:response><D:href>/d/lw-sync-half.zip</D:href><D:propstat><D:status>HTTP/1.1 404 Not Found</D:status>"
       "</D:propstat><D:propstat><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
       "<D:response><D:href>/d/lw-sync-plain.zip</D:href></D:response></D:multistatus>",
       V{"lw-sync-half.zip", "lw-sync-plain.zip"}},
  };
  for (const auto& c : cases) {
    auto names = extract_href_names(c.body, std::nullopt);
    // The message operands are evaluated only when the assertion fails, so names.error() is not
    // touched on a result that holds a value.
    ASSERT_TRUE(names) << c.what << ": " << names.error().text();
    EXPECT_EQ(*names, c.names) << c.what;
  }
}

// The byte e9 is é in ISO-8859-1 but invalid alone in UTF-8, so the expected names come out only
// if the charset is honoured, first from the XML declaration and then from the argument, which
// stands for a charset told outside the body.
TEST(WebDavListing, CharsetAndMalformedBodies) {
  std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
      "<D:href>/d/lw-sync-caf\xe9.zip</D:href></D:response></D:multistatus>";
  EXPECT_EQ(*extract_href_names(latin1, std::nullopt), std::vector<std::string>{"lw-sync-café.zip"});
  std::string no_decl =
      "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/lw-sync-caf\xe9.zip</D:href>"
      "</D:response></D:multistatus>";
  EXPECT_EQ(*extract_href_names(no_decl, std::string("iso-8859-1")), std::vector<std::string>{"lw-sync-café.zip"});
  // A page with an unclosed tag, plain text and an unclosed root must all be errors. An empty body
  // is different: the test above expects an empty list for it. Reading a login page as an empty
  // folder would hide the real problem.
  for (std::string bad : {"<html><body>Login</body>", "not xml at all", "<D:multistatus xmlns:D=\"DAV:\">"}) {
    auto r = extract_href_names(bad, std::nullopt);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text().starts_with("目录列表不是合法的 XML")) << r.error().text();
  }
}

// A snapshot's version from its properties: only a strong tag promises the same bytes, and a size
// is needed to tell anything.
TEST(WebDavListing, VersionFromTheFilesProperties) {
  // Wraps the properties in a single propstat, whose status says whether the server found them;
  // with 404 in its place the same tag and size must count for nothing.
  auto body = [](std::string_view props, std::string_view status = "HTTP/1.1 200 OK") {
    return fmt::format(
        "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/lw-sync-a.zip</D:href><D:propstat>"
        "<D:prop>{}</D:prop><D:status>{}</D:status></D:propstat></D:response></D:multistatus>",
        props, status);
  };
  struct {
    const char* what;
    std::string body;
    // Tag and size expected, or nullopt when no version can be told. A weak or missing tag leaves
    // the first part empty but keeps the size.
    std::optional<std::pair<std::string, std::uint64_t>> version;
  } cases[] = {
      {"strong tag and size", body("<D:getetag>\"77-2\"</D:getetag><D:getcontentlength>1234</D:getcontentlength>"),
       std::pair<std::string, std::uint64_t>{"\"77-2\"", 1234}},
      {"weak tag", body("<D:getetag>W/\"77\"</D:getetag><D:getcontentlength> 9 </D:getcontentlength>"),
       std::pair<std::string, std::uint64_t>{"", 9}},
      {"no tag", body("<D:getcontentlength>9</D:getcontentlength>"), std::pair<std::string, std::uint64_t>{"", 9}},
      {"no size", body("<D:getetag>\"77\"</D:getetag>"), std::nullopt},
      {"a size that is no number", body("<D:getetag>\"77\"</D:getetag><D:getcontentlength>9x</D:getcontentlength>"),
       std::nullopt},
      {"properties the server did not find",
       body("<D:getetag>\"77\"</D:getetag><D:getcontentlength>9</D:getcontentlength>", "HTTP/1.1 404 Not Found"),
       std::nullopt},
      {"empty body", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The result has two layers: the outer one fails only for a body that cannot be parsed, the
    // inner optional is empty when the body is well formed but gives no usable size. So "9x" as a
    // length is a success without a version, while "not xml" further down is an error.
    auto v = extract_version(c.body, std::nullopt);
    ASSERT_TRUE(v) << c.what << ": " << v.error().text();
    // Has to be an ASSERT: once both sides agree, the check on c.version below also guards the
    // dereferences of v.
    ASSERT_EQ(v->has_value(), c.version.has_value()) << c.what;
    if (!c.version) continue;
    EXPECT_EQ((*v)->etag, c.version->first) << c.what;
    EXPECT_EQ((*v)->size, c.version->second) << c.what;
  }
  EXPECT_FALSE(extract_version("not xml", std::nullopt));
  // Two files of equal size can differ, so without a tag even identical values are not the same
  // version. The extra parentheses are needed because the preprocessor would split the macro
  // argument at the commas inside the braces.
  EXPECT_FALSE((RemoteVersion{"", 9}.same_as(RemoteVersion{"", 9})));
  EXPECT_FALSE((RemoteVersion{"\"a\"", 9}.same_as(RemoteVersion{"\"a\"", 10})));
  EXPECT_TRUE((RemoteVersion{"\"a\"", 9}.same_as(RemoteVersion{"\"a\"", 9})));
}

// Matching is case-sensitive and needs both the lw-sync- start and the .zip end. Both are stripped
// repeatedly: lw-sync-lw-sync-pc.zip.zip becomes lw-sync-pc.zip and then pc.
TEST(WebDavNames, SnapshotNamesAndDevices) {
  struct {
    const char* name;
    std::optional<std::string> device;
  } cases[] = {
      {"lw-sync-laptop.zip", "laptop"},     {"lw-sync-lw-sync-pc.zip.zip", "pc"}, {"lw-sync-.zip", ""},
      {"LW-SYNC-PC.ZIP", std::nullopt},     {"lw-sync-pc.ZIP", std::nullopt},     {"notes.txt", std::nullopt},
      {"lw-sync-pc.zip.bak", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = parse_snapshot_name(c.name);
    // Only an EXPECT, so the remaining cases still run after a mismatch; the condition below then
    // keeps an empty optional from being dereferenced.
    EXPECT_EQ(s.has_value(), c.device.has_value()) << c.name;
    if (s && c.device) {
      EXPECT_EQ(s->filename, c.name);
      EXPECT_EQ(s->device, *c.device);
    }
  }
  // Capitals are lowered and the dot turns into an underscore, while letters outside ASCII stay as
  // they are.
  EXPECT_EQ(snapshot_name_for("Büro_PC.2"), "lw-sync-büro_pc_2.zip");
  EXPECT_EQ(snapshot_name_for("书房电脑"), "lw-sync-书房电脑.zip");
  EXPECT_EQ(snapshot_name_for(std::nullopt), "lw-sync-unknown.zip");
  // Device names that differ only in case share one snapshot file, so each would overwrite the
  // other's upload.
  EXPECT_EQ(snapshot_name_for("PC-1"), snapshot_name_for("pc-1"));
  EXPECT_EQ(snapshot_name_or_default(std::string("")), "");
  EXPECT_EQ(snapshot_name_or_default(std::nullopt), own_snapshot_name());
}

// An encoded name must neither split into more path segments nor start a query or fragment. Dots
// are normally left alone, but a segment that is just "." or ".." would be resolved as a path
// step, so there they become %2E. The percent sign is encoded as well: "%41" gives "%2541", which
// decodes to the original name and not to "A".
TEST(WebDavNames, FileNamesStayOneSegment) {
  struct {
    const char* name;
    const char* encoded;
  } cases[] = {
      {"lw-sync-pc.zip", "lw-sync-pc.zip"},
      {"lw-sync-my pc.zip", "lw-sync-my%20pc.zip"},
      {"../secret", "..%2Fsecret"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a?b#c", "a%3Fb%23c"},
      {"x/y", "x%2Fy"},
      {"%41", "%2541"},
      {"büro", "b%C3%BCro"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_segment(c.name), c.encoded) << c.name;
  // However many slashes end the configured address, the folder URL has none and file_url adds
  // exactly one.
  for (const char* url : {"http://h/dav/notes", "http://h/dav/notes/", "http://h/dav/notes//"}) {
    WebDavClient client(url, "u", "p");
    EXPECT_EQ(client.folder_url(), "http://h/dav/notes");
    EXPECT_EQ(client.file_url("lw-sync-pc.zip"), "http://h/dav/notes/lw-sync-pc.zip");
  }
}

TEST(WebDavNames, StatusTexts) {
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(405), "405 Method Not Allowed");
  EXPECT_EQ(status_text(507), "507 Insufficient Storage");
  EXPECT_EQ(status_text(423), "423 Locked");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// The stub answers by method, so both PROPFIND calls get the same listing; the folder's own entry
// in it must not be counted as a snapshot.
TEST(WebDavRequests, ExactlyTheFourRequests) {
  HttpStub stub([](const HttpStub::Request& r) {
    if (r.method == "GET") return HttpStub::status(200, "OK", "snapshot bytes");
    if (r.method == "PUT") return HttpStub::status(201, "Created");
    return HttpStub::status(207, "Multi-Status", multistatus({"/dav/notes/", "/dav/notes/lw-sync-a.zip"}));
  });
  testing::TempDir tmp;
  // The trailing slashes, the non-ASCII user name and the colon in the password are deliberate
  // edge cases; the request targets and the authorization header below show what becomes of them.
  WebDavClient client(stub.url() + "/dav/notes//", "用户", "p:w");
  ASSERT_TRUE(client.test_connection());
  auto listed = client.list_remote_snapshots();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_TRUE(client.download_snapshot("lw-sync-my pc.zip", tmp / "got.zip"));
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the upload reads it.
  std::ofstream(tmp / "up.zip") << "upload body";
  ASSERT_TRUE(client.upload_snapshot("lw-sync-pc.zip", tmp / "up.zip"));

  // Requests are recorded in call order: 0 is the connection test, 1 the listing, 2 the download
  // and 3 the upload. The size is asserted first because the indexing below depends on it.
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // Basic credentials are split at the first colon, so a colon in the password needs no escaping.
  const std::string auth = "Basic " + base64::encode(std::string("用户:p:w"));
  for (const auto& r : reqs) EXPECT_EQ(r.header("authorization"), auth);
  EXPECT_EQ(reqs[0].method, "PROPFIND");
  EXPECT_EQ(reqs[0].target, "/dav/notes");
  // Depth 0 asks about the folder alone, which is enough to test the connection; depth 1 adds its
  // direct members for the listing.
  EXPECT_EQ(reqs[0].header("depth"), "0");
  EXPECT_EQ(reqs[1].method, "PROPFIND");
  EXPECT_EQ(reqs[1].header("depth"), "1");
  EXPECT_EQ(reqs[1].header("content-type"), "application/xml");
  EXPECT_TRUE(reqs[1].body.empty());
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].target, "/dav/notes/lw-sync-my%20pc.zip");
  EXPECT_EQ(reqs[3].method, "PUT");
  EXPECT_EQ(reqs[3].target, "/dav/notes/lw-sync-pc.zip");
  EXPECT_EQ(reqs[3].header("content-type"), "application/octet-stream");
  EXPECT_EQ(reqs[3].body, "upload body");
  EXPECT_EQ(read_file(tmp / "got.zip"), "snapshot bytes");

  // An empty password still sends the user name and the colon.
  WebDavClient empty(stub.url() + "/dav", "u", "");
  EXPECT_EQ(empty.auth(), "Basic " + base64::encode(std::string("u:")));
}

// One text per operation, "ok" or the error message. The order of the fields matters, since
// against() and the status table both fill them by position.
struct Outcome {
  std::string test, list, download, upload;
};

// Every operation against a server that answers `response`.
Outcome against(HttpStub::Response response) {
  // The response is captured by value, because the handler is called again for each of the four
  // operations.
  HttpStub stub([response](const HttpStub::Request&) { return response; });
  testing::TempDir tmp;
  std::ofstream(tmp / "up.zip") << "x";
  WebDavClient client(stub.url() + "/dav", "u", "p");
  // Generic, since the operations return results with different value types.
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().text(); };
  // A braced list is evaluated from left to right, so the four requests go out in field order.
  return {text(client.test_connection()), text(client.list_remote_snapshots()),
          text(client.download_snapshot("lw-sync-pc.zip", tmp / "got.zip")),
          text(client.upload_snapshot("lw-sync-pc.zip", tmp / "up.zip"))};
}

// The same status can mean different things per operation. A 404 is a missing folder for the
// connection test, listing and upload, but a missing snapshot for the download, and a 409 names
// the missing folder only for the upload. Upload errors also quote the server's body, cut at 200
// characters (300 in, 200 out); an HTML page is left out together with its colon.
TEST(WebDavStatuses, EachStatusHasItsMessage) {
  const std::string auth = "认证失败，请检查用户名/密码";
  struct {
    int code;
    const char* reason;
    std::string body;
    Outcome want;
  } cases[] = {
      {401, "Unauthorized", "", {auth, auth, auth, auth}},
      {403, "Forbidden", "", {auth, auth, auth, auth}},
      {404,
       "Not Found",
       "",
       {"云端文件夹不存在，请先在 WebDAV 服务端创建该文件夹", "云端文件夹不存在", "未找到: 云端暂无同步数据，请先推送",
        "云端文件夹不存在，请先在 WebDAV 服务端创建"}},
      {405,
       "Method Not Allowed",
       "",
       {"连接失败，服务器返回 405 Method Not Allowed", "列目录失败，服务器返回 405 Method Not Allowed",
        "下载失败，服务器返回 405 Method Not Allowed", "上传失败 (405 Method Not Allowed): "}},
      {409,
       "Conflict",
       "",
       {"连接失败，服务器返回 409 Conflict", "列目录失败，服务器返回 409 Conflict", "下载失败，服务器返回 409 Conflict",
        "云端文件夹不存在，请先在 WebDAV 服务端创建"}},
      {423,
       "Locked",
       "locked",
       {"连接失败，服务器返回 423 Locked", "列目录失败，服务器返回 423 Locked", "下载失败，服务器返回 423 Locked",
        "上传失败 (423 Locked): locked"}},
      {500,
       "Internal Server Error",
       "",
       {"连接失败，服务器返回 500 Internal Server Error", "列目录失败，服务器返回 500 Internal Server Error",
        "下载失败，服务器返回 500 Internal Server Error", "上传失败 (500 Internal Server Error): "}},
      {507,
       "Insufficient Storage",
       "quota",
       {"连接失败，服务器返回 507 Insufficient Storage", "列目录失败，服务器返回 507 Insufficient Storage",
        "下载失败，服务器返回 507 Insufficient Storage", "上传失败 (507 Insufficient Storage): quota"}},
      {507,
       "Insufficient Storage",
       "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><body>full</body></html>",
       {"连接失败，服务器返回 507 Insufficient Storage", "列目录失败，服务器返回 507 Insufficient Storage",
        "下载失败，服务器返回 507 Insufficient Storage", "上传失败 (507 Insufficient Storage)"}},
      {500,
       "Internal Server Error",
       std::string(300, 'x'),
       {"连接失败，服务器返回 500 Internal Server Error", "列目录失败，服务器返回 500 Internal Server Error",
        "下载失败，服务器返回 500 Internal Server Error",
        "上传失败 (500 Internal Server Error): " + std::string(200, 'x')}},
      {301,
       "Moved Permanently",
       "",
       {"连接失败，服务器返回 301 Moved Permanently", "列目录失败，服务器返回 301 Moved Permanently",
        "下载失败，服务器返回 301 Moved Permanently", "上传失败 (301 Moved Permanently): "}},
  };
  for (const auto& c : cases) {
    auto r = HttpStub::status(c.code, c.reason, c.body);
    // The redirect must be reported and not followed: following it would lead to a port where
    // nothing listens and give a connection error in place of the 301 texts.
    if (c.code == 301) r.headers.push_back({"Location", "http://127.0.0.1:1/elsewhere"});
    Outcome got = against(r);
    EXPECT_EQ(got.test, c.want.test) << c.code;
    EXPECT_EQ(got.list, c.want.list) << c.code;
    EXPECT_EQ(got.download, c.want.download) << c.code;
    EXPECT_EQ(got.upload, c.want.upload) << c.code;
  }
}

TEST(WebDavStatuses, BrokenConnectionsAndSilentServers) {
  ShortTimeouts short_timeouts;
  // Compares only the start, because the rest of a transport error is not fixed by the client's
  // own wording.
  auto starts = [](const std::string& text, const char* prefix) { EXPECT_TRUE(text.starts_with(prefix)) << text; };
  {
    HttpStub::Response closed;
    closed.kind = HttpStub::Response::Kind::CloseWithoutAnswer;
    Outcome o = against(closed);
    starts(o.test, "网络错误: ");
    starts(o.list, "列目录失败: ");
    starts(o.download, "下载失败: ");
    starts(o.upload, "上传失败: ");
  }
  {
    // Here a status of 200 arrives before the connection breaks, so the failure belongs to reading
    // the answer and has a different text from a connection that closes without one.
    auto cut = HttpStub::status(200, "OK", std::string(5000, 'x'));
    cut.kind = HttpStub::Response::Kind::CutBody;
    Outcome o = against(cut);
    starts(o.list, "读取响应失败: ");
    starts(o.download, "读取响应失败: ");
  }
  {
    HttpStub::Response silent;
    silent.kind = HttpStub::Response::Kind::NeverAnswer;
    auto t0 = std::chrono::steady_clock::now();
    Outcome o = against(silent);
    // One bound for all four calls together: it shows that they end, not how soon each one does.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    starts(o.test, "网络错误: ");
    starts(o.download, "下载失败: ");
    starts(o.upload, "上传失败: ");
  }
  // Nothing listens: the connection is refused.
  WebDavClient nobody("http://127.0.0.1:1/dav", "u", "p");
  starts(nobody.test_connection().error().text(), "网络错误: ");
  // The constructor accepts an unusable address; the error appears with the first operation.
  // Schemes other than HTTP fail in the same way as text that is no URL.
  for (const char* bad : {"", "ftp://127.0.0.1/dav", "file:///etc", "not a url"}) {
    WebDavClient client(bad, "u", "p");
    starts(client.list_remote_snapshots().error().text(), "列目录失败: ");
  }
}

// A server that keeps sending a little never holds a run for ever, and a body larger than the
// download may write is cut off.
TEST(WebDavStatuses, TricklingAndOversizedAnswersEnd) {
  const Timeouts saved = timeouts();
  // The stall limit alone would not end the slow answer below: at 20 bytes a second the gaps are
  // about 50 ms, far below 1 s. It takes a limit on the whole transfer.
  set_timeouts({500ms, 1s, 2s, 2s});
  testing::TempDir tmp;
  {
    // 2000 bytes at 20 a second would take 100 s.
    auto slow = HttpStub::status(200, "OK", std::string(2000, 'x'));
    slow.kind = HttpStub::Response::Kind::Trickle;
    HttpStub stub([slow](const HttpStub::Request&) { return slow; });
    WebDavClient client(stub.url() + "/dav", "u", "p");
    const auto t0 = std::chrono::steady_clock::now();
    auto got = client.download_snapshot("lw-sync-pc.zip", tmp / "slow.zip");
    ASSERT_FALSE(got);
    // The 2000 in the text is the 2 s limit set above, so the two have to change together.
    EXPECT_EQ(got.error().text(), "读取响应失败: 超过 2000 毫秒仍未完成，已停止");
    auto tested = client.test_connection();
    ASSERT_FALSE(tested);
    // An answer that starts but does not finish gets this prefix, whereas a server that never
    // answers gives the network error checked in the test before.
    EXPECT_TRUE(tested.error().text().starts_with("连接失败: ")) << tested.error().text();
    // Covers both calls and is still less than the 100 s a single full body would need, so passing
    // proves that the transfers were cut off.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
  }
  {
    HttpStub stub([](const HttpStub::Request&) { return HttpStub::status(200, "OK", std::string(100000, 'x')); });
    WebDavClient client(stub.url() + "/dav", "u", "p");
    client.set_max_download(4096);
    auto got = client.download_snapshot("lw-sync-pc.zip", tmp / "big.zip");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "读取响应失败: 内容超过 4096 字节，已停止下载");
    // A refused download may leave a partial file behind, but never one larger than the limit.
    // file_size throws if the file is missing, so this also requires it to exist.
    EXPECT_LE(std::filesystem::file_size(tmp / "big.zip"), 4096u);
    // The limit is inclusive: a body of exactly 100000 bytes passes. The partial file from the
    // refused attempt at the same path does not get in the way.
    client.set_max_download(100000);
    EXPECT_TRUE(client.download_snapshot("lw-sync-pc.zip", tmp / "big.zip"));
  }
  set_timeouts(saved);
}

TEST(WebDavWarnings, BasicOverPlainHttpToAnotherHostIsLoggedWithoutThePassword) {
  ShortTimeouts short_timeouts;
  log::ScopedCapture capture;
  // The address comes from a block reserved for documentation, so no server is expected there; the
  // short time-outs bound the wait, and the outcome of the call does not matter.
  WebDavClient remote("http://192.0.2.1:9/dav", "u", "s3cret-pw");
  (void)remote.test_connection();
  // The stub runs on this machine, so a client with the same credentials over the same plain HTTP
  // must add no warning; the count of one below depends on that.
  HttpStub stub([](const HttpStub::Request&) { return HttpStub::status(207, "Multi-Status"); });
  WebDavClient local(stub.url() + "/dav", "u", "s3cret-pw");
  ASSERT_TRUE(local.test_connection());
  auto lines = capture->messages(kLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("192.0.2.1"), std::string::npos);
  // Looks through the records of all log targets, not just the client's own, so the password may
  // not slip out through another module either.
  for (const auto& r : capture->records()) EXPECT_EQ(r.message.find("s3cret-pw"), std::string::npos);
}

// Walks through a folder's life in order: refused credentials, a missing folder, an empty folder,
// uploads, listing, download. Later steps rely on the files stored by earlier ones.
TEST(WebDavServerTest, RealServerWithBasicAuthentication) {
  testing::WebDavServer server({{"alice", "pw"}});
  const std::string folder = server.folder("dav/notes");
  testing::TempDir tmp;
  std::ofstream(tmp / "snap.zip") << "zip bytes";

  WebDavClient wrong(folder, "alice", "nope");
  EXPECT_EQ(wrong.test_connection().error().text(), "认证失败，请检查用户名/密码");
  WebDavClient missing(server.base_url() + "dav/missing", "alice", "pw");
  EXPECT_EQ(missing.test_connection().error().text(), "云端文件夹不存在，请先在 WebDAV 服务端创建该文件夹");
  // The expected text is the same whether the server answers 404 or 409 for a missing parent
  // folder, as the status table maps both to it for uploads.
  EXPECT_EQ(missing.upload_snapshot("lw-sync-pc.zip", tmp / "snap.zip").error().text(),
            "云端文件夹不存在，请先在 WebDAV 服务端创建");

  // The added slash must make no difference to the requests.
  WebDavClient client(folder + "/", "alice", "pw");
  ASSERT_TRUE(client.test_connection());
  EXPECT_TRUE(client.list_remote_snapshots()->empty());
  EXPECT_EQ(client.download_snapshot("lw-sync-pc.zip", tmp / "got.zip").error().text(),
            "未找到: 云端暂无同步数据，请先推送");
  ASSERT_TRUE(client.upload_snapshot("lw-sync-my pc.zip", tmp / "snap.zip"));
  ASSERT_TRUE(client.upload_snapshot("lw-sync-b.zip", tmp / "snap.zip"));
  // Written straight into the server's directory, past the client, so that the listing has a file
  // it must skip: three files are stored and two are returned.
  std::ofstream(server.docroot() / "dav/notes/readme.txt") << "other program";
  auto listed = client.list_remote_snapshots();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  // Results are ordered by name and not by upload: b was sent second but comes first.
  EXPECT_EQ((*listed)[0].device, "b");
  EXPECT_EQ((*listed)[1].filename, "lw-sync-my pc.zip");
  ASSERT_TRUE(client.download_snapshot("lw-sync-my pc.zip", tmp / "got.zip"));
  EXPECT_EQ(read_file(tmp / "got.zip"), "zip bytes");
  // Names cannot leave the folder, also on a server that decodes an encoded slash.
  for (const char* name : {"../escape.zip", "..", "a\\..\\..\\escape.zip", "sub/x.zip"}) {
    // The text carries no HTTP status, unlike errors from an answered upload: the client refuses
    // these names itself. Backslashes count as separators too.
    EXPECT_EQ(client.upload_snapshot(name, tmp / "snap.zip").error().text(),
              std::string("上传失败: 无效的文件名: ") + name);
    EXPECT_TRUE(client.download_snapshot(name, tmp / "got.zip").error().text().starts_with("下载失败: 无效的文件名: "));
  }
  // This is where "../escape.zip" would have landed, one level above the notes folder.
  EXPECT_FALSE(std::filesystem::exists(server.docroot() / "dav/escape.zip"));
  // Unencoded, the question mark would start a query and the file would be stored as lw-sync-a;
  // the check on disk proves that the whole name arrived.
  ASSERT_TRUE(client.upload_snapshot("lw-sync-a?b#c.zip", tmp / "snap.zip"));
  EXPECT_TRUE(std::filesystem::exists(server.docroot() / "dav/notes/lw-sync-a?b#c.zip"));
}

}  // namespace
}  // namespace lorewell::services::webdav
