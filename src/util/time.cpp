/*
 * Renders time points in local time and hands out a clock.
 */
#include "util/time.hpp"

#include <ctime>

namespace lorewell::timeutil {

std::string format_local(Clock::time_point t, std::string_view pattern) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string fmt(pattern);
  char buf[256];
  std::size_t n = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
  // strftime returns 0 when the result does not fit the buffer, so such text comes out empty.
  return std::string(buf, n);
}

std::string format_local_time(std::string_view pattern) { return format_local(Clock::now(), pattern); }

NowFn system_now() {
  return [] { return Clock::now(); };
}

}  // namespace lorewell::timeutil
