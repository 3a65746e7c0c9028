/*
 * Checks when a failure makes a mutex refuse later takes: an exception that leaves the scope of a
 * live guard poisons it, while one already unwinding when the guard is taken does not.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "util/poison_mutex.hpp"

namespace lorewell {
namespace {

TEST(PoisonMutex, AFailureInsideTheGuardPoisonsEveryLaterTake) {
  PoisonMutex<int> m(1);
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(m.is_poisoned());
  try {
    auto g = m.lock();
    **g = 3;
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  // Taken twice, since a refused take must not clear the poison.
  for (int i = 0; i < 2; ++i) {
    auto again = m.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "poisoned lock: another task failed inside");
    EXPECT_EQ(again.error().kind(), AppError::Kind::Custom);
  }
  // From another thread too.
  bool refused = false;
  std::thread([&] { refused = !m.lock(); }).join();
  EXPECT_TRUE(refused);
}

TEST(PoisonMutex, AGuardTakenDuringUnwindingIsNotBlamed) {
  PoisonMutex<int> m(0);
  struct Cleanup {
    PoisonMutex<int>& m;
    // One exception is in flight both when g is taken and when it ends, so its mere presence must
    // not poison.
    ~Cleanup() {
      // Runs while an exception unwinds, but the guard itself completes normally.
      auto g = m.lock();
      if (g) **g = 9;
    }
  };
  try {
    Cleanup c{m};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(**m.lock(), 9);
}

}  // namespace
}  // namespace lorewell
