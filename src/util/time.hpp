// Local time, formatted with strftime patterns; a clock that tests can replace.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace lorewell::timeutil {

using Clock = std::chrono::system_clock;

// The time rendered in local time with a strftime pattern ("%Y-%m-%dT%H:%M:%S").
std::string format_local(Clock::time_point t, std::string_view pattern);
std::string format_local_time(std::string_view pattern);

// A source of "now"; the default reads the system clock.
using NowFn = std::function<Clock::time_point()>;
NowFn system_now();

}  // namespace lorewell::timeutil
