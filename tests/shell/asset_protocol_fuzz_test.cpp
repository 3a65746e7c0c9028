/*
 * Feeds mangled Range headers, asset paths and file names to the asset protocol and checks rules
 * that must hold for whichever answer comes back, since the right answer to random input is not
 * known beforehand. The two AssetFuzz tests share a fixture with small files and links in a data
 * directory and a secret beside it. They strip the URL prefix, call serve() and read the body
 * through whole() before judging the answer. The last test needs no files and checks that
 * percent_decode undoes asset_url.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "shell/core/asset_protocol.hpp"
#include "support/fuzz.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace lorewell::shell {
namespace {

namespace fs = std::filesystem;

// The answer with its file body read, as a host sends it.
HttpResponse whole(HttpResponse r) {
  EXPECT_TRUE(r.read_whole_body());
  return r;
}
using testing::write_file;
using namespace std::chrono_literals;

constexpr auto kBudget = 2s;

// "bytes A-B/SIZE" as two numbers, checked against the file's size.
bool read_content_range(std::string_view text, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
  std::uint64_t total = 0;
  int used = 0;
  std::string t(text);
  // %n stores how many characters were read and does not count towards the 3. Comparing it with
  // the length refuses trailing text: "bytes 0-1/10" has 12 characters and passes, while "bytes
  // 0-1/10x" also yields three numbers but has 13.
  if (std::sscanf(t.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64 "%n", &first, &last, &total, &used) != 3 ||
      static_cast<std::size_t>(used) != t.size())
    return false;
  // These bounds let callers compute last - first + 1 without wrapping below zero. No range of an
  // empty file passes, as last < 0 cannot hold.
  return total == size && first <= last && last < size;
}

class AssetFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string content;
    // Bytes run from '!' to 'z' and repeat only after 90, since 7 and 90 share no factor, so a
    // slice off by a few bytes does not compare equal.
    for (int i = 0; i < 300; ++i) content += static_cast<char>('!' + (i * 7) % 90);
    files = {{"empty.txt", ""}, {"one.txt", "x"}, {"ten.txt", "0123456789"}, {"long.txt", content}};
    for (const auto& [name, body] : files) write_file(data / "pdfs" / name, body);
    write_file(outside / "secret.txt", kSecret);
    fs::create_symlink(outside / "secret.txt", data / "pdfs/link-to-secret.txt");
    fs::create_symlink(outside, data / "pdfs/outdir");
    fs::create_symlink(data / "pdfs/ten.txt", data / "pdfs/inner-link.txt");
  }

  static constexpr std::string_view kSecret = "top secret, never served";
  testing::TempDir root;
  fs::path data = root / "data";
  fs::path outside = root / "outside";
  AssetProtocol protocol{data};
  std::vector<std::pair<std::string, std::string>> files;
};

// Whatever the Range header says, the answer is the whole file, a refusal of the range, or
// slices that lie within the file and hold its bytes.
TEST_F(AssetFuzz, RangeHeaderAnswersStayWithinTheFile) {
  log::ScopedCapture quiet;
  // Two seeds sit at the edge of 64 bits: 18446744073709551615 is the largest unsigned value and
  // 18446744073709551616 is one more.
  const std::vector<std::string> seeds = {"bytes=0-1",
                                          "bytes=5-",
                                          "bytes=-3",
                                          "bytes=0-1, 5-6,9-",
                                          "bytes=-0",
                                          "bytes=999-",
                                          "bytes=0-0",
                                          "bytes=1-1,1-1,0-",
                                          "bytes= 2 - 4",
                                          "items=0-1",
                                          "bytes=",
                                          "bytes=3-2",
                                          "bytes=0-18446744073709551615",
                                          "bytes=-18446744073709551616"};
  const std::vector<std::string> dictionary = {
      "bytes=", ",", "-", " ", "0", "9", "18446744073709551615", "99999999999999999999", "-1", ",,", "\t"};
  testing::fuzz_for(kBudget, 0x52414e4745, [&](testing::Fuzz& f) {
    const auto& [name, body] = files[f.below(files.size())];
    std::string range = f.chance(8) ? f.random_bytes(24) : f.mutate(f.pick(seeds), seeds, dictionary);
    std::string url = asset_url(data / "pdfs" / name);
    HttpResponse r = whole(protocol.serve(std::string_view(url).substr(kAssetPrefix.size()), range));
    SCOPED_TRACE(::testing::Message() << name << " Range: " << ::testing::PrintToString(range));
    const std::uint64_t size = body.size();
    std::uint64_t first = 0, last = 0;
    switch (r.status) {
      case 200:
        EXPECT_EQ(r.body, body);
        break;
      case 416:
        ASSERT_NE(r.header("Content-Range"), nullptr);
        EXPECT_EQ(*r.header("Content-Range"), "bytes */" + std::to_string(size));
        EXPECT_EQ(r.body, "");
        break;
      case 206: {
        if (!r.content_type.starts_with("multipart/byteranges; boundary=")) {
          ASSERT_NE(r.header("Content-Range"), nullptr);
          ASSERT_TRUE(read_content_range(*r.header("Content-Range"), size, first, last)) << *r.header("Content-Range");
          // For "bytes 7-9/10" this compares three bytes, 9 - 7 + 1, from offset 7.
          EXPECT_EQ(r.body, body.substr(first, last - first + 1));
          break;
        }
        // Every part: its head, then exactly the bytes its Content-Range names.
        const std::string b = r.content_type.substr(r.content_type.find('=') + 1);
        std::string_view rest = r.body;
        int parts = 0;
        // The closing line has "--" after the boundary instead of a line break, so the loop stops
        // there. The 4 below counts the two leading dashes and "\r\n".
        while (rest.starts_with("--" + b + "\r\n")) {
          rest.remove_prefix(b.size() + 4);
          auto head_end = rest.find("\r\n\r\n");
          ASSERT_NE(head_end, std::string_view::npos);
          std::string_view head = rest.substr(0, head_end);
          auto cr = head.find("Content-Range: ");
          ASSERT_NE(cr, std::string_view::npos) << head;
          // 15 is the length of "Content-Range: ". Since read_content_range refuses trailing text,
          // this header has to be the last one in the head.
          ASSERT_TRUE(read_content_range(head.substr(cr + 15), size, first, last)) << head;
          rest.remove_prefix(head_end + 4);
          // The slice plus its closing "\r\n": for bytes 5-6 that is 6 - 5 + 3 = 4. Checked first,
          // so that the cuts below stay within rest.
          ASSERT_GE(rest.size(), last - first + 3);
          EXPECT_EQ(rest.substr(0, last - first + 1), std::string_view(body).substr(first, last - first + 1));
          rest.remove_prefix(last - first + 1);
          ASSERT_TRUE(rest.starts_with("\r\n"));
          rest.remove_prefix(2);
          ++parts;
        }
        EXPECT_GE(parts, 2);
        EXPECT_EQ(rest, "--" + b + "--\r\n");
        break;
      }
      default:
        ADD_FAILURE() << "status " << r.status;
    }
  });
}

// Mangled asset paths never reach a file outside the data directory, and an answer with a body
// is for a file that lies inside it.
TEST_F(AssetFuzz, DecodedPathsNeverLeaveTheDataDirectory) {
  log::ScopedCapture quiet;
  const std::string base = asset_url(data / "pdfs").substr(kAssetPrefix.size());
  const std::vector<std::string> seeds = {
      base + "%2Ften.txt",
      base + "%2Finner-link.txt",
      base + "%2Flink-to-secret.txt",
      base + "%2Foutdir%2Fsecret.txt",
      base + "%2F..%2Foutside%2Fsecret.txt",
      base + "%2F.%2Flong.txt",
      base + "%2F%2E%2E%2Fdata%2Fone.txt",
      "%2F" + base.substr(3) + "/ten.txt",
      base + "%2Fmissing",
      base,
  };
  const std::vector<std::string> dictionary = {
      "%2F",        "/",   "..", "%2E", "%2e%2E", ".",   "outdir",         "outside", "link-to-secret.txt",
      "secret.txt", "%00", "%",  "%2",  "%FF",    "%25", "inner-link.txt", "data",    "%5C",
      "//"};
  // Links are resolved here because served is resolved too; otherwise a temporary directory
  // reached through a link would not compare equal.
  const fs::path root_dir = fs::canonical(data);
  testing::fuzz_for(kBudget, 0x50415448, [&](testing::Fuzz& f) {
    std::string encoded = f.mutate(f.pick(seeds), seeds, dictionary);
    SCOPED_TRACE(::testing::Message() << "path " << ::testing::PrintToString(encoded));
    HttpResponse r = whole(protocol.serve(encoded, std::nullopt));
    EXPECT_TRUE(r.status == 200 || r.status == 403 || r.status == 404) << r.status;
    EXPECT_EQ(r.body.find("top secret"), std::string::npos);
    if (r.status == 200) {
      auto decoded = percent_decode(encoded);
      ASSERT_TRUE(decoded);
      std::error_code ec;
      fs::path served = fs::weakly_canonical(*decoded, ec);
      ASSERT_FALSE(ec) << ::testing::PrintToString(*decoded);
      // Compares whole path components, so a sibling named "data2" does not pass as "data".
      // Reaching the end of root_dir means all of it is a prefix of served.
      auto [end, _] = std::mismatch(root_dir.begin(), root_dir.end(), served.begin(), served.end());
      EXPECT_EQ(end, root_dir.end()) << served;
      // The directory itself would pass the prefix check, but it is not a file to answer with.
      EXPECT_NE(served, root_dir);
    }
  });
}

// Any name, encoded the way the page encodes it, decodes back to itself.
TEST(PercentDecodeFuzz, UndoesTheEncoding) {
  testing::fuzz_for(kBudget, 0x25, [&](testing::Fuzz& f) {
    std::string name = f.random_bytes(40);
    // percent_decode gives no text with a NUL byte, so a name holding one could not come back.
    std::erase(name, '\0');
    std::string url = asset_url(name);
    ASSERT_TRUE(url.starts_with(kAssetPrefix));
    auto back = percent_decode(std::string_view(url).substr(kAssetPrefix.size()));
    ASSERT_TRUE(back) << ::testing::PrintToString(name);
    EXPECT_EQ(*back, name);
    // Mangled text decodes to nothing or to a text without NUL bytes, never longer than it was.
    std::string mangled = f.mutate(url, {url}, {"%", "%0", "%00", "%zz", "%2F"});
    // The URL goes in with its prefix, which is plain text to the decoder. A decoded escape
    // shrinks, as "%2F" has three characters and becomes one, so the length can only stay or fall.
    if (auto d = percent_decode(mangled)) {
      EXPECT_EQ(d->find('\0'), std::string::npos);
      EXPECT_LE(d->size(), mangled.size());
    }
  });
}

}  // namespace
}  // namespace lorewell::shell
