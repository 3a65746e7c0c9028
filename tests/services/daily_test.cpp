/*
 * Checks an inclusive 32-bit range test at its limits and the kind of error an impossible date
 * gives.
 */
#include "services/daily.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lorewell::services::daily {
namespace {

// The ends may be the extremes of the type, where a comparison with last + 1 would overflow. A
// reversed range such as 5 to 4 holds nothing, not even 5.
TEST(RangeContains, BothEndsIncluded) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
  struct {
    std::int32_t first, last, value;
    bool inside;
  } cases[] = {{0, 2, 0, true},  {0, 2, 2, true},          {0, 2, -1, false},        {0, 2, 3, false},
               {1, 12, 7, true}, {kMin, kMax, kMin, true}, {kMin, kMax, kMax, true}, {5, 4, 5, false}};
  for (const auto& c : cases) EXPECT_EQ(range_contains_i32(c.first, c.last, c.value), c.inside) << c.value;
}

TEST(ValidateDailyDate, ErrorsAreInvalidInput) {
  // Well formed, but there is no month 13.
  auto r = validate_daily_date("2024-13-01");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidInput);
  EXPECT_EQ(r.error().detail(), "日期不合法");
  EXPECT_TRUE(validate_daily_date("2024-03-05"));
}

}  // namespace
}  // namespace lorewell::services::daily
