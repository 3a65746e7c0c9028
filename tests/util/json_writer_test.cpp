#include <gtest/gtest.h>

#include <limits>

#include "util/json.hpp"

namespace lorewell::json {
namespace {

// Written pieces must be exactly what the value tree's writer gives, whatever the text holds.
TEST(JsonWriter, StringsAreWrittenAsTheValueTreeWritesThem) {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  const std::string cases[] = {
      "",
      "plain title",
      "灯塔 lighthouse 🚀",
      "quote \" backslash \\ slash / del \x7f",
      every_control,
      std::string("nul \0 inside", 12),
      "bad \xff byte",
      "cut \xe7\x81",            // a sequence that stops short
      "surrogate \xed\xa0\x80",  // UTF-8 of a surrogate is not UTF-8
      "overlong \xc0\xaf",
      "\xf4\x90\x80\x80 past the last code point",
  };
  for (const auto& text : cases) {
    std::string out = "[";
    append_string(out, text);
    EXPECT_EQ(out, "[" + dump(Json(text))) << ::testing::PrintToString(text);
  }
}

TEST(JsonWriter, NumbersAndBooleans) {
  std::string out;
  append_integer(out, std::numeric_limits<std::int64_t>::min());
  out.push_back(',');
  append_integer(out, std::numeric_limits<std::uint64_t>::max());
  out.push_back(',');
  append_integer(out, std::int64_t{0});
  out.push_back(',');
  append_bool(out, true);
  out.push_back(',');
  append_bool(out, false);
  EXPECT_EQ(out, dump(Json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
                                   0, true, false}))
                     .substr(1, out.size()));
}

}  // namespace
}  // namespace lorewell::json
