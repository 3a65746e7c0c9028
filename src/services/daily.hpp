// Daily notes: the check of a day's date text and the inclusive range test that the date check
// and some commands share. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "error.hpp"

namespace lorewell::services::daily {

// first <= value <= last.
constexpr bool range_contains_i32(std::int32_t first, std::int32_t last, std::int32_t value) {
  return first <= value && value <= last;
}

// YYYY-MM-DD with a month of 1..12 and a day of 1..31 (the calendar is not consulted); otherwise
// InvalidInput with the first failing test's text.
Result<void> validate_daily_date(std::string_view date);

}  // namespace lorewell::services::daily
