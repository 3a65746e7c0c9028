/*
 * Checks percent-encoding and decoding through tables of literal cases. Encoding works on bytes
 * and takes the punctuation to keep from the caller. Decoding runs in a strict and a lenient form
 * over the same inputs, so each row shows where the two part.
 */
#include <gtest/gtest.h>

#include "util/percent_encoding.hpp"

namespace lorewell::percent {
namespace {

TEST(PercentEncoding, EncodesAllButLettersDigitsAndTheKeptPunctuation) {
  struct {
    std::string_view text;
    // Read as a plain list of characters: with "-_~" the dots of ".." become %2E%2E.
    std::string_view kept;
    std::string_view encoded;
  } cases[] = {
      {"a b/c.txt", kUnreservedKept, "a%20b%2Fc.txt"},
      {"-_.~!*'()", kUnreservedKept, "-_.~%21%2A%27%28%29"},
      {"-_.~!*'()", kUriComponentKept, "-_.~!*'()"},
      {"a/b?c=d#e", kUriKept, "a/b?c=d#e"},
      {"a/b?c=d#e", kUriComponentKept, "a%2Fb%3Fc%3Dd%23e"},
      {"büro%", kUnreservedKept, "b%C3%BCro%25"},  // UTF-8 bytes, upper-case hex
      {"..", "-_~", "%2E%2E"},
      {"", kUnreservedKept, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.text, c.kept), c.encoded) << c.text << " keeping " << c.kept;
}

TEST(PercentEncoding, DecodesEachEscapeOnce) {
  struct {
    std::string_view text;
    // One malformed escape refuses the whole text, and so does a well-formed %00.
    std::optional<std::string> strict;  // decode()
    // Goes on past a bad escape: in %zz%41 the %zz stays and %41 becomes A.
    std::string lenient;                // decode_lenient()
  } cases[] = {
      {"a%20b", "a b", "a b"},
      {"%2541", "%41", "%41"},  // once
      {"b%c3%BCro", "büro", "büro"},
      {"100%", std::nullopt, "100%"},  // a malformed escape: refused, or kept as it is
      {"%4", std::nullopt, "%4"},
      {"%zz%41", std::nullopt, "%zzA"},
      {"a%00b", std::nullopt, std::string("a\0b", 3)},  // a NUL byte
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.text), c.strict) << c.text;
    EXPECT_EQ(decode_lenient(c.text), c.lenient) << c.text;
  }
}

}  // namespace
}  // namespace lorewell::percent
