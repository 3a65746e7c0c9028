#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <mutex>
#include <vector>

#include "util/thread_pool.hpp"

namespace lorewell {
namespace {

// A long queue of one lane does not hold back another: the lanes take turns, each in its order.
TEST(ThreadPool, LanesTakeTurnsAndKeepTheirOwnOrder) {
  ThreadPool executor(1);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::mutex mutex;
  std::vector<std::pair<int, int>> ran;  // lane, index within the lane
  auto record = [&](int lane, int index) {
    return [&, lane, index] {
      std::lock_guard lock(mutex);
      ran.emplace_back(lane, index);
    };
  };
  std::promise<void> holding;
  executor.spawn(1, [&holding, opened] {  // holds the worker while the queues fill
    holding.set_value();
    opened.wait();
  });
  holding.get_future().wait();
  for (int i = 0; i < 20000; ++i) executor.spawn(1, record(1, i));
  executor.spawn(2, record(2, 0));
  executor.spawn(2, record(2, 1));
  executor.spawn(3, record(3, 0));
  gate.set_value();
  executor.wait_idle();

  ASSERT_EQ(ran.size(), 20003u);
  std::vector<std::pair<int, int>> first(ran.begin(), ran.begin() + 6);
  EXPECT_EQ(first, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {1, 2}}));
  int next = 0;
  for (const auto& [lane, index] : ran)
    if (lane == 1) {
      EXPECT_EQ(index, next++);
    }
}

TEST(ThreadPool, AFailingTaskEndsAloneAndTheWorkerGoesOn) {
  ThreadPool executor(1);
  std::atomic<int> after{0};
  executor.spawn(1, [] { throw std::runtime_error("boom"); });
  executor.spawn(1, [&] { ++after; });
  executor.wait_idle();
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace lorewell
