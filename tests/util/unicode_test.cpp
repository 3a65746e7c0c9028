/*
 * Checks UTF-8 text helpers: white space, lower case, validation, repair and counting by code
 * point. Validation and lossy repair share byte sequences, and a span that one reports is replaced
 * by the other with a single U+FFFD.
 */
#include <gtest/gtest.h>

#include "util/unicode.hpp"

namespace lorewell::unicode {
namespace {

TEST(Unicode, TrimAndSplitUseWhiteSpaceProperty) {
  // U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator are White_Space.
  EXPECT_EQ(trim("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(trim("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  EXPECT_EQ(trim(" \t\r\n"), "");
  // Edges and runs of white space leave no empty parts.
  auto parts = split_whitespace("  foo\u3000bar\u2028 baz ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "foo");
  EXPECT_EQ(parts[1], "bar");
  EXPECT_EQ(parts[2], "baz");
  EXPECT_TRUE(split_whitespace("   ").empty());
}

TEST(Unicode, FullLowercase) {
  EXPECT_EQ(to_lower("Hello ÄÖÜ"), "hello äöü");
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // full mapping grows the text
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("中文ABC"), "中文abc");
}

// In \xe4\xb8x, e4 opens a three-byte character and b8 fits but x does not, so two bytes are
// invalid; a text that ends after b8 is only incomplete. After ed, a0 is out of range, so one byte
// is reported.
TEST(Unicode, Utf8ValidationTexts) {
  struct {
    std::string_view bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"plain", std::nullopt},
      {"中文", std::nullopt},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xe4\xb8", "incomplete utf-8 byte sequence from index 1"},
      {"\xe4\xb8x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
}

TEST(Unicode, LossyReplacesEachMaximalInvalidSequence) {
  // The literal is split because b is a hex digit and would join the \xff escape.
  EXPECT_EQ(lossy("a\xff"
                  "b"),
            "a\uFFFDb");
  EXPECT_EQ(lossy("\xe4\xb8x"), "\uFFFDx");
  EXPECT_EQ(lossy("end\xe4\xb8"), "end\uFFFD");
  EXPECT_EQ(lossy("中文"), "中文");
}

TEST(Unicode, CharCountsAndPrefixes) {
  EXPECT_EQ(char_count("a中b"), 3u);
  // The limit counts code points, not bytes: these two take four bytes.
  EXPECT_EQ(take_chars("a中b", 2), "a中");
  EXPECT_EQ(take_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace lorewell::unicode
