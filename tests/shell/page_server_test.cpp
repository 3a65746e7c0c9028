/*
 * Checks how packed assets are found by request path, decompressed and served, and which
 * Content-Security-Policy goes out with them. The fixture compresses small bodies at run time and
 * builds an asset table and a server from them, so a request can be followed from path to entry to
 * plain body. Two tests call the decompressor directly, with damaged and with very dense streams.
 * The tests on the generated configuration pin its exact policy text and compare the script hashes
 * it lists with the bytes the server returns.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/sha.h>

#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "shell/core/page_server.hpp"
#include "util/base64.hpp"

namespace lorewell::shell {
namespace {

std::string brotli(std::string_view plain) {
  // Holds the buffer's capacity on the way in; the encoder overwrites it with the number of bytes
  // it wrote, which the resize below relies on to cut off the unused tail.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Builds a hash source in the form a policy lists it: the single quotes belong to the token, so
// the result can be searched for in a header as it is.
std::string sha256_hash(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  // The digest is raw bytes and may contain zeros, so its length comes from the array (32) and not
  // from a terminator.
  return "'sha256-" + base64::encode(std::string_view(reinterpret_cast<char*>(d), sizeof d)) + "'";
}

// A view, not a copy: the string has to outlive every use of the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One directive per element. The server joins them with "; " in this order, which is why the tests
// can compare whole header texts.
const std::vector<std::string> kCsp = {"default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'",
                                       "img-src 'self' data:"};

// A small build: a page, a module, a style sheet, an icon, nested pages and one damaged entry.
class PageServerTest : public ::testing::Test {
 protected:
  std::string page = "<!doctype html><div id=\"root\"></div>";
  std::string module = "export const x = 1;";
  // Matched to the entries below by index, so a new body needs its row at the same position. The
  // last element is plain text and no brotli stream.
  std::string packed[7] = {brotli(page),          brotli(module),         brotli("body{}"),   brotli("<svg/>"),
                           brotli("<p>docs</p>"), brotli("<p>about</p>"), "not brotli at all"};
  // Members are initialised in the order they are declared, and from here down each is built from
  // ones above it; moving the server or the set up would read members that do not exist yet.
  config::AssetEntry entries[7] = {
      {"/index.html", bytes(packed[0])},         {"/assets/index-AbCd1234.js", bytes(packed[1])},
      {"/assets/index-x.css", bytes(packed[2])}, {"/vite.svg", bytes(packed[3])},
      {"/docs/index.html", bytes(packed[4])},    {"/about.html", bytes(packed[5])},
      {"/assets/broken.js", bytes(packed[6])},
  };
  // Put into script-src word for word and in this order.
  std::string_view hashes[2] = {"'sha256-AAA='", "'sha256-BBB='"};
  std::string_view own[1] = {"'sha256-PAGE='"};
  // Ties the extra hash to one page: it shows up in the policy of /docs/index.html and not in that
  // of /index.html.
  config::PageHashes pages[1] = {{"/docs/index.html", own}};
  config::AssetSet set{entries, hashes, pages};
  PageServer server{set, kCsp};
};

// Each row answers 200, even for a path that no asset has, because such a path gets the index
// page. "/docs/" loses its slash, has no entry as "/docs", and ends at "/docs/index.html".
TEST_F(PageServerTest, PathsLookupAndFallback) {
  struct {
    const char* path;
    // The text before packing, so a match also shows that the entry was decompressed.
    std::string body;
    const char* type;
  } cases[] = {
      {"/", page, "text/html"},
      {"", page, "text/html"},
      {"/index.html", page, "text/html"},
      {"/assets/index-AbCd1234.js", module, "text/javascript"},
      {"/assets/index-AbCd1234.js/", module, "text/javascript"},  // one trailing slash is dropped
      {"/assets/index-x.css", "body{}", "text/css"},
      {"/vite.svg", "<svg/>", "image/svg+xml"},
      {"/about", "<p>about</p>", "text/html"},  // + ".html"
      {"/docs", "<p>docs</p>", "text/html"},    // + "/index.html"
      {"/docs/", "<p>docs</p>", "text/html"},
      {"/%61bout", "<p>about</p>", "text/html"},   // percent-decoded
      {"/notes/12", page, "text/html"},            // a route of the page
      {"/images/missing.png", page, "text/html"},  // a file no asset has
      {"/assets/broken.js", page, "text/html"},    // data that does not decompress counts as absent
      {"/%zz", page, "text/html"},
  };
  for (const auto& c : cases) {
    HttpResponse r = server.serve(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    // The type follows what is served, not the path asked for: the damaged .js entry falls back to
    // the page and goes out as text/html.
    EXPECT_EQ(r.content_type, c.type) << c.path;
  }
}

TEST_F(PageServerTest, PolicyGoesWithHtmlOnlyAndCarriesTheHashes) {
  HttpResponse index = server.serve("/");
  // Asked for in lower case here and in mixed case below: header names are found whatever their
  // case. The null check has to stop the test, since the next line dereferences the result.
  ASSERT_NE(index.header("content-security-policy"), nullptr);
  EXPECT_EQ(*index.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:");
  // A page's own hashes follow the global ones.
  EXPECT_EQ(server.policy_for("/docs/index.html"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-PAGE='; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  // Scripts, styles and images carry no policy header at all, so the lookup gives null and not an
  // empty text.
  for (const char* path : {"/assets/index-AbCd1234.js", "/assets/index-x.css", "/vite.svg"})
    EXPECT_EQ(server.serve(path).header("Content-Security-Policy"), nullptr) << path;
}

// Without a script-src, browsers judge scripts by default-src, and 'none' would block them all.
// The server therefore appends a script-src with 'self' and the global hashes after the configured
// directives.
TEST_F(PageServerTest, PolicyWithoutScriptSrcGainsOne) {
  PageServer bare(set, {"default-src 'none'"});
  EXPECT_EQ(bare.policy_for("/index.html"), "default-src 'none'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

// The page's policy as configured, and as each host serves it: the page connects to its own
// origin and the command socket only, and frames nothing but asset addresses.
TEST_F(PageServerTest, TheConfiguredPolicyAndItsServedForms) {
  auto cfg = config::build_generated_context();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->csp_text(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: lw://localhost data: blob:; connect-src 'self'; font-src 'self' data:; "
            "frame-src lw://localhost/asset/; frame-ancestors 'none'");
  PageServer configured(set, cfg->csp, cfg->origin);
  EXPECT_EQ(*configured.serve("/").header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: lw://localhost data: blob:; connect-src 'self'; font-src 'self' data:; "
            "frame-src lw://localhost/asset/; frame-ancestors 'none'");
  PageOrigin loopback{"http://127.0.0.1:4711", "ws://127.0.0.1:4711/ipc"};
  EXPECT_EQ(*configured.serve("/notes/3", loopback).header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: http://127.0.0.1:4711 data: blob:; connect-src 'self' ws://127.0.0.1:4711/ipc; "
            "font-src 'self' data:; frame-src http://127.0.0.1:4711/asset/; frame-ancestors 'none'");
}

// Decoding succeeds only if the stream ends exactly where the input does: two bytes short and four
// bytes over are both refused.
TEST(PageServerHashes, DamagedStreamsAreRefused) {
  std::string good = brotli("hello world");
  EXPECT_EQ(config::brotli_decompress(bytes(good)), "hello world");
  std::string truncated = good.substr(0, good.size() - 2);
  EXPECT_FALSE(config::brotli_decompress(bytes(truncated)));
  std::string trailing = good + "junk";
  EXPECT_FALSE(config::brotli_decompress(bytes(trailing)));
}

// Text that packs far tighter than usual decodes whole, however far the result has to grow.
TEST(PageServerHashes, HighlyPackedStreamsDecodeWhole) {
  // From empty input up to 3 MiB (3145728 bytes), whose packed form is tiny by comparison, so an
  // output buffer sized from the input has to grow many times.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{3} << 20}) {
    std::string plain(size, 'a');
    // Breaks up the run of 'a' at every 997th byte: index 0 becomes 'b', 997 becomes 'e' (997 % 7
    // is 3) and 1994 becomes 'h'. A lost or shifted block then changes the text.
    for (std::size_t i = 0; i < size; i += 997) plain[i] = static_cast<char>('b' + i % 7);
    // The packed temporary lives until the whole comparison is done, so the view into it stays
    // valid during decoding.
    EXPECT_EQ(config::brotli_decompress(bytes(brotli(plain))), plain) << size;
  }
}

// The table of this build: every script's hash equals the SHA-256 of the bytes served for it.
TEST(EmbeddedAssets, HashesMatchTheServedScripts) {
  auto cfg = config::build_generated_context();
  ASSERT_TRUE(cfg);
  const config::AssetSet& set = *cfg->assets;
  PageServer server(set, cfg->csp);
  ASSERT_TRUE(set.contains("/index.html"));
  std::vector<std::string> expected;
  for (auto key : set.keys()) {
    HttpResponse r = server.serve(key);
    ASSERT_EQ(r.status, 200) << key;
    if (key.ends_with(".js")) {
      // A script that could not be decoded would come back as the index page; the type tells the
      // two apart before its hash is taken.
      EXPECT_EQ(r.content_type, "text/javascript") << key;
      EXPECT_EQ(r.header("Content-Security-Policy"), nullptr) << key;
      expected.push_back(sha256_hash(r.body));
    }
  }
  auto listed = set.script_hashes("/index.html");
  // Has to stop the test on a mismatch, because the loop below indexes both lists. They are
  // compared by position, so hashes must be listed in the order of the set's keys.
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(listed[i], expected[i]);
  HttpResponse index = server.serve("/");
  ASSERT_NE(index.header("Content-Security-Policy"), nullptr);
  for (const auto& h : expected) EXPECT_NE(index.header("Content-Security-Policy")->find(h), std::string::npos);
  EXPECT_NE(index.header("Content-Security-Policy")->find("style-src 'self' 'unsafe-inline'"), std::string::npos);
}

}  // namespace
}  // namespace lorewell::shell
