/*
 * Writes one line through the file sink under a time zone far from UTC, then parses its stamp back
 * and compares it with the clock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace lorewell::log {
namespace {

// The file's time stamps are UTC, wherever the machine's clock is set.
TEST(LogFile, LinesCarryUtcTimeStamps) {
  testing::TempDir dir;
  const char* old = std::getenv("TZ");
  // Copied, because changing TZ may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  auto sink = make_file_sink(dir.path());
  ASSERT_TRUE(sink);
  sink->write({Level::Info, "lorewell_lib", "hello"});
  std::time_t written = std::time(nullptr);
  // Destroying the sink finishes the file before it is read below.
  sink.reset();
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();

  auto text = files::read_regular_file(dir / "lorewell.log");
  ASSERT_TRUE(text);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      *text, m, std::regex(R"(^\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[lorewell_lib\]\[INFO\] hello)")))
      << *text;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC whatever TZ says. Shanghai is eight hours ahead, so a local
  // stamp would be 28800 seconds off, far beyond the 120 allowed for a slow run.
  EXPECT_LT(std::abs(static_cast<long>(::timegm(&tm) - written)), 120L) << m[0];
}

}  // namespace
}  // namespace lorewell::log
