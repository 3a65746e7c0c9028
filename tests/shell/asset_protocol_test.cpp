#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "shell/core/asset_protocol.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "util/log.hpp"

namespace lorewell::shell {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A data directory with an image at depth, beside a folder outside it with a secret, and links
// from inside that lead out.
class AssetProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data);
    write(data / "lw_assets/images/7/pic one.png", "\x89PNG\r\n\x1a\nimage-bytes");
    write(data / "notes.txt", "0123456789");
    write(outside / "secret.txt", "top secret");
    fs::create_symlink(outside / "secret.txt", data / "link-to-secret.txt");
    fs::create_symlink(outside, data / "outdir");
    fs::create_symlink(data / "notes.txt", data / "inner-link.txt");
  }

  HttpResponse get(const fs::path& p, std::optional<std::string> range = std::nullopt) {
    std::string url = asset_url(p);
    return protocol.serve(std::string_view(url).substr(kAssetPrefix.size()), range);
  }

  testing::TempDir root;
  fs::path data = root / "data";
  fs::path outside = root / "outside";
  AssetProtocol protocol{data};
};

TEST_F(AssetProtocolTest, ScopeAndAnswers) {
  log::ScopedCapture logs;
  struct {
    std::string encoded;  // what follows "/asset/"
    int status;
    std::string body;
  } cases[] = {
      {asset_url(data / "lw_assets/images/7/pic one.png").substr(7), 200, "\x89PNG\r\n\x1a\nimage-bytes"},
      {asset_url(data / "notes.txt").substr(7), 200, "0123456789"},
      // Unencoded slashes are the same path.
      {(data / "notes.txt").string().substr(1), 403, ""},  // not absolute once decoded
      {"%2F" + (data / "notes.txt").string().substr(1), 200, "0123456789"},
      {asset_url(data / "inner-link.txt").substr(7), 200, "0123456789"},
      {asset_url(data / "missing.png").substr(7), 404, ""},
      {asset_url(data / "lw_assets").substr(7), 403, ""},  // a folder is not a file
      {asset_url(outside / "secret.txt").substr(7), 403, ""},
      {asset_url(data / "link-to-secret.txt").substr(7), 403, ""},
      {asset_url(data / "outdir/secret.txt").substr(7), 403, ""},
      // ".." in plain and encoded form, and after a link that leads out.
      {asset_url(data / ".." / "outside/secret.txt").substr(7), 403, ""},
      {"%2F" + data.relative_path().string() + "%2F%2E%2E%2Foutside%2Fsecret.txt", 403, ""},
      // ".." after a link counts from where the link leads, as the kernel resolves it.
      {asset_url(data / "outdir/../outside/secret.txt").substr(7), 403, ""},
      {asset_url(data / "outdir/../data/notes.txt").substr(7), 200, "0123456789"},
      {asset_url(fs::path("/etc/passwd")).substr(7), 403, ""},
      {"%2Fetc%2Fpass%zzwd", 403, ""},     // a malformed escape
      {"%2Ftmp%2Fa%00b", 403, ""},          // a NUL byte
      {"", 403, ""},
  };
  for (const auto& c : cases) {
    HttpResponse r = protocol.serve(c.encoded, std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.encoded;
    EXPECT_EQ(r.body, c.body) << c.encoded;
  }
  auto messages = logs->messages("lorewell_lib::shell");
  auto logged = [&](const std::string& line) {
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  };
  EXPECT_TRUE(logged("asset protocol not configured to allow the path: " + (outside / "secret.txt").string()));
  EXPECT_TRUE(logged("File does not exist at path: " + (data / "missing.png").string()));
}

TEST_F(AssetProtocolTest, ContentTypes) {
  write(data / "a.pdf", "%PDF-1.4 ...");
  write(data / "no-extension", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR");
  EXPECT_EQ(get(data / "lw_assets/images/7/pic one.png").content_type, "image/png");
  EXPECT_EQ(get(data / "a.pdf").content_type, "application/pdf");
  EXPECT_EQ(get(data / "no-extension").content_type, "image/png");  // guessed from the bytes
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
  };
  for (const auto& c : cases) {
    HttpResponse r = get(data / "notes.txt", c.range);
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
  HttpResponse r = get(data / "notes.txt", "bytes=0-1, 5-6,9-");
  ASSERT_EQ(r.status, 206);
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(r.content_type.starts_with(prefix));
  std::string b = r.content_type.substr(prefix.size());
  std::string expected;
  for (auto [first, last, text] : {std::tuple{0, 1, "01"}, {5, 6, "56"}, {9, 9, "9"}})
    expected += fmt::format("--{}\r\nContent-Type: text/plain\r\nContent-Range: bytes {}-{}/10\r\n\r\n{}\r\n", b, first,
                            last, text);
  expected += "--" + b + "--\r\n";
  EXPECT_EQ(r.body, expected);
}

TEST_F(AssetProtocolTest, UnreadableFileIsRefused) {
  write(data / "locked.txt", "x");
  chmod((data / "locked.txt").c_str(), 0);
  // Root reads every file, so the request is served as an ordinary user.
  testing::run_unprivileged([&] { EXPECT_EQ(get(data / "locked.txt").status, 403); }, {root.path()});
  EXPECT_EQ(get(data / "notes.txt").status, 200);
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
