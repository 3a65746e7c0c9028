#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "shell/core/asset_protocol.hpp"
#include "support/source_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace lorewell::shell {
namespace {

namespace fs = std::filesystem;

const fs::path kPdfFixtures = testing::source_dir() / "tests" / "fixtures" / "pdf";

// The answer with its file body read, as a host sends it.
HttpResponse whole(HttpResponse r) {
  EXPECT_TRUE(r.read_whole_body());
  return r;
}
using testing::write_file;

// A data directory with a file in each served folder and others beside them, a folder outside
// it with a secret, and links from inside that lead out or elsewhere inside.
class AssetProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data);
    write_file(data / "lw_assets/images/7/pic one.png", "\x89PNG\r\n\x1a\nimage-bytes");
    write_file(data / "pdfs/notes.txt", "0123456789");
    write_file(data / "pdfs/A.txt", "plain A");
    write_file(data / "pdfs/%41.txt", "escaped A");
    write_file(data / "sources/3.docx", "PK docx");
    write_file(data / "app.db", "SQLite format 3");
    write_file(data / "settings.json", "{}");
    write_file(data / "lw_assets/other.txt", "not an image folder");
    write_file(data / "logs/lorewell.log", "log");
    write_file(outside / "secret.txt", "top secret");
    fs::create_symlink(outside / "secret.txt", data / "pdfs/link-to-secret.txt");
    fs::create_symlink(outside, data / "pdfs/outdir");
    fs::create_symlink(data / "pdfs/notes.txt", data / "pdfs/inner-link.txt");
    fs::create_symlink(data / "pdfs", data / "lw_assets/images/8");
  }

  // Fontconfig's caches, which drawing a PDF's viewing copy fills, would otherwise outlive the
  // tests as leaks.
  static void TearDownTestSuite() { FcFini(); }

  HttpResponse get(const fs::path& p, std::optional<std::string> range = std::nullopt) {
    std::string url = asset_url(p);
    return whole(protocol.serve(std::string_view(url).substr(kAssetPrefix.size()), range));
  }

  testing::TempDir root;
  fs::path data = root / "data";
  fs::path outside = root / "outside";
  AssetProtocol protocol{data};
};

TEST_F(AssetProtocolTest, ScopeAndAnswers) {
  log::ScopedCapture logs;
  auto enc = [](const fs::path& p) { return asset_url(p).substr(kAssetPrefix.size()); };
  struct {
    std::string encoded;  // what follows "/asset/"
    int status;
    std::string body;
  } cases[] = {
      {enc(data / "lw_assets/images/7/pic one.png"), 200, "\x89PNG\r\n\x1a\nimage-bytes"},
      {enc(data / "pdfs/notes.txt"), 200, "0123456789"},
      {enc(data / "sources/3.docx"), 200, "PK docx"},
      // Decoded once: "%2541" is the name "%41", not "A".
      {enc(data / "pdfs/%41.txt"), 200, "escaped A"},
      {enc(data / "pdfs/A.txt"), 200, "plain A"},
      // Unencoded slashes are the same path.
      {(data / "pdfs/notes.txt").string().substr(1), 403, ""},  // not absolute once decoded
      {"%2F" + (data / "pdfs/notes.txt").string().substr(1), 200, "0123456789"},
      {enc(data / "pdfs/missing.png"), 404, ""},
      {enc(data / "pdfs/notes.txt/x"), 404, ""},
      // The rest of the data directory is out of scope, like a path outside it.
      {enc(data / "app.db"), 403, ""},
      {enc(data / "settings.json"), 403, ""},
      {enc(data / "logs/lorewell.log"), 403, ""},
      {enc(data / "lw_assets/other.txt"), 403, ""},
      {enc(data / "pdfs"), 403, ""},
      {enc(data / "lw_assets/images/7"), 403, ""},  // a folder is not a file
      {enc(data / "lw_assets/images"), 403, ""},
      {enc(outside / "secret.txt"), 403, ""},
      // No link is followed, wherever it leads.
      {enc(data / "pdfs/link-to-secret.txt"), 403, ""},
      {enc(data / "pdfs/outdir/secret.txt"), 403, ""},
      {enc(data / "pdfs/inner-link.txt"), 403, ""},
      {enc(data / "lw_assets/images/8/notes.txt"), 403, ""},
      // "..", "." and empty components, plain and encoded.
      {enc(data / "pdfs/../app.db"), 403, ""},
      {enc(data / "pdfs/./notes.txt"), 403, ""},
      {enc(data.string() + "/pdfs//notes.txt"), 403, ""},
      {"%2F" + data.relative_path().string() + "%2Fpdfs%2F%2E%2E%2F..%2Foutside%2Fsecret.txt", 403, ""},
      {enc(data / "pdfs/outdir/../../outside/secret.txt"), 403, ""},
      {enc(fs::path("/etc/passwd")), 403, ""},
      // A picture named by another data folder's path is this folder's picture of that name;
      // nothing else of that folder, and no link, is reached that way.
      {enc(root / "other-computer/lw_assets/images/7/pic one.png"), 200, "\x89PNG\r\n\x1a\nimage-bytes"},
      {enc(fs::path("/home/someone/.local/share/lw/lw_assets/images/7/pic one.png")), 200,
       "\x89PNG\r\n\x1a\nimage-bytes"},
      {enc(root / "other-computer/lw_assets/images/7/missing.png"), 404, ""},
      {enc(root / "other-computer/lw_assets/images/8/notes.txt"), 403, ""},
      {enc(root / "other-computer/lw_assets/images/7/../../../app.db"), 403, ""},
      {enc(root / "other-computer/lw_assets/other.txt"), 403, ""},
      {enc(root / "other-computer/lw_assets/images"), 403, ""},
      {enc(root / "other-computer/pdfs/notes.txt"), 403, ""},
      {"%2Fetc%2Fpass%zzwd", 403, ""},  // a malformed escape
      {"%2Ftmp%2Fa%00b", 403, ""},      // a NUL byte
      {"", 403, ""},
  };
  for (const auto& c : cases) {
    HttpResponse r = whole(protocol.serve(c.encoded, std::nullopt));
    EXPECT_EQ(r.status, c.status) << c.encoded;
    EXPECT_EQ(r.body, c.body) << c.encoded;
    // Every answer, a refusal too, forbids sniffing and script.
    const std::string* nosniff = r.header("X-Content-Type-Options");
    const std::string* policy = r.header("Content-Security-Policy");
    ASSERT_TRUE(nosniff && policy) << c.encoded;
    EXPECT_EQ(*nosniff, "nosniff");
    EXPECT_EQ(*policy, "sandbox; default-src 'none'") << c.encoded;
  }
  auto messages = logs->messages("lorewell_lib::shell");
  auto logged = [&](const std::string& line) {
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  };
  EXPECT_TRUE(logged("asset protocol not configured to allow the path: " + (outside / "secret.txt").string()));
  EXPECT_TRUE(logged("asset protocol not configured to allow the path: " + (data / "app.db").string()));
  EXPECT_TRUE(logged("File does not exist at path: " + (data / "pdfs/missing.png").string()));
}

TEST_F(AssetProtocolTest, TheDataDirectoryMayBeNamedThroughALink) {
  fs::create_symlink(data, root / "data-link");
  AssetProtocol through_link{root / "data-link"};
  for (const fs::path& form : {root / "data-link/pdfs/notes.txt", data / "pdfs/notes.txt"}) {
    std::string url = asset_url(form);
    EXPECT_EQ(whole(through_link.serve(std::string_view(url).substr(kAssetPrefix.size()), std::nullopt)).body,
              "0123456789")
        << form;
  }
}

TEST_F(AssetProtocolTest, ContentTypesComeFromAFixedTable) {
  struct {
    const char* name;
    const char* type;
    const char* policy;
  } cases[] = {
      {"a.png", "image/png", "sandbox; default-src 'none'"},
      {"b.JPG", "image/jpeg", "sandbox; default-src 'none'"},
      {"c.svg", "image/svg+xml", "sandbox; default-src 'none'"},
      {"d.webp", "image/webp", "sandbox; default-src 'none'"},
      {"e.tiff", "image/tiff", "sandbox; default-src 'none'"},
      // The PDF viewers need an unsandboxed document; it still runs no script.
      {"f.pdf", "application/pdf", "default-src 'none'; style-src 'unsafe-inline'"},
      {"x.html", "application/octet-stream", "sandbox; default-src 'none'"},
      {"x.js", "application/octet-stream", "sandbox; default-src 'none'"},
      {"x.docx", "application/octet-stream", "sandbox; default-src 'none'"},
      // No guess from the bytes.
      {"no-extension", "application/octet-stream", "sandbox; default-src 'none'"},
  };
  const std::string pdf = *files::read_regular_file(kPdfFixtures / "hello.pdf");
  for (const auto& c : cases) {
    // A PDF must be one to be shown at all.
    const bool is_pdf = std::string_view(c.type) == "application/pdf";
    write_file(data / "lw_assets/images/9" / c.name, is_pdf ? pdf : "\x89PNG\r\n\x1a\n\0\0\0\rIHDR <html><script>");
    HttpResponse r = get(data / "lw_assets/images/9" / c.name);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.content_type, c.type) << c.name;
    ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(*r.header("Content-Security-Policy"), c.policy) << c.name;
  }
}

// A folder swapped for a link to the outside while requests run never serves what is outside.
TEST_F(AssetProtocolTest, AFolderSwappedForALinkCannotLeadOut) {
  write_file(data / "pdfs/sub/f.txt", "inside");
  write_file(outside / "f.txt", "outside");
  fs::create_symlink(outside, data / "pdfs/spare");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = (data / "pdfs/sub").string(), b = (data / "pdfs/spare").string();
    while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int leaked = 0;
  for (int i = 0; i < 3000; ++i) {
    HttpResponse r = get(data / "pdfs/sub/f.txt");
    if (r.body == "outside") ++leaked;
    // Refused as a link, or not found when the folder came back between the open and the check.
    EXPECT_TRUE(r.status == 200 || r.status == 403 || r.status == 404) << r.status;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
}

TEST_F(AssetProtocolTest, ByteRanges) {
  struct {
    const char* range;
    int status;
    std::string body;
    const char* content_range;
  } cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-4", 206, "6789", "bytes 6-9/10"},
      {"bytes=-40", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=20-30", 416, "", "bytes */10"},
      // A header that does not parse is ignored.
      {"bytes=5-2", 200, "0123456789", nullptr},
      {"items=0-1", 200, "0123456789", nullptr},
      {"bytes=abc", 200, "0123456789", nullptr},
      // Too many ranges, or ranges asking for more than the file: the file is sent once.
      {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,0-0,1-1,2-2,3-3,4-4,5-5,6-6", 200, "0123456789", nullptr},
      {"bytes=0-,0-", 200, "0123456789", nullptr},
  };
  for (const auto& c : cases) {
    HttpResponse r = get(data / "pdfs/notes.txt", c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    const std::string* cr = r.header("Content-Range");
    if (c.content_range) {
      ASSERT_NE(cr, nullptr) << c.range;
      EXPECT_EQ(*cr, c.content_range);
    } else {
      EXPECT_EQ(cr, nullptr) << c.range;
    }
  }
}

TEST_F(AssetProtocolTest, SeveralRangesAnswerMultipart) {
  HttpResponse r = get(data / "pdfs/notes.txt", "bytes=0-1, 5-6,9-");
  ASSERT_EQ(r.status, 206);
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(r.content_type.starts_with(prefix));
  std::string b = r.content_type.substr(prefix.size());
  std::string expected;
  for (auto [first, last, text] : {std::tuple{0, 1, "01"}, {5, 6, "56"}, {9, 9, "9"}})
    expected +=
        fmt::format("--{}\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes {}-{}/10\r\n\r\n{}\r\n", b,
                    first, last, text);
  expected += "--" + b + "--\r\n";
  EXPECT_EQ(r.body, expected);
}

// A PDF is answered with its copy that a viewer runs nothing of, ranges and all; one that cannot
// be drawn again is refused with the reason, never sent as it is.
TEST_F(AssetProtocolTest, APdfIsServedAsItsViewingCopy) {
  const std::string scripted = *files::read_regular_file(kPdfFixtures / "scripted.pdf");
  write_file(data / "pdfs/7.pdf", scripted);
  HttpResponse r = get(data / "pdfs/7.pdf");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/pdf");
  ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(*r.header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
  EXPECT_TRUE(r.body.starts_with("%PDF-"));
  EXPECT_NE(r.body, scripted);
  for (const char* marker : {"/JavaScript", "/JS", "/AA", "/OpenAction"})
    EXPECT_EQ(r.body.find(marker), std::string::npos) << marker;
  HttpResponse part = get(data / "pdfs/7.pdf", "bytes=1-3");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "PDF");
  ASSERT_NE(part.header("Content-Range"), nullptr);
  EXPECT_EQ(*part.header("Content-Range"), fmt::format("bytes 1-3/{}", r.body.size()));
  // The copies are nothing the page may name.
  for (const auto& entry : fs::directory_iterator(data / "cache/pdf-view")) EXPECT_EQ(get(entry.path()).status, 403);

  log::ScopedCapture logs;
  const std::string broken = scripted.substr(0, 200) + "<script>";
  write_file(data / "sources/3.pdf", broken);
  HttpResponse refused = get(data / "sources/3.pdf");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
  EXPECT_TRUE(refused.body.starts_with("无法显示此 PDF: ")) << refused.body;
  EXPECT_EQ(refused.body.find("JavaScript"), std::string::npos);
  ASSERT_NE(refused.header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(*refused.header("Content-Security-Policy"), "sandbox; default-src 'none'");
  auto lines = logs->messages("lorewell_lib::shell");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("asset protocol: " + (data / "sources/3.pdf").string() + ": 无法显示此 PDF: "))
      << lines[0];
}

TEST_F(AssetProtocolTest, UnreadableFileIsRefused) {
  write_file(data / "pdfs/locked.txt", "x");
  chmod((data / "pdfs/locked.txt").c_str(), 0);
  // Root reads every file, so the request is served as an ordinary user.
  testing::run_unprivileged([&] { EXPECT_EQ(get(data / "pdfs/locked.txt").status, 403); }, {root.path()});
  EXPECT_EQ(get(data / "pdfs/notes.txt").status, 200);
}

TEST(AssetUrl, EncodesThePathAsOneComponent) {
  EXPECT_EQ(asset_url("/home/u/.local/share/com.fenmore.lw/lw_assets/images/1/a b#?.png"),
            "/asset/%2Fhome%2Fu%2F.local%2Fshare%2Fcom.fenmore.lw%2Flw_assets%2Fimages%2F1%2Fa%20b%23%3F.png");
  EXPECT_EQ(percent_decode("%2Fa%20b%E4%B8%AD"), "/a b\xe4\xb8\xad");
  EXPECT_FALSE(percent_decode("%4"));
  EXPECT_FALSE(percent_decode("%"));
}

}  // namespace
}  // namespace lorewell::shell
