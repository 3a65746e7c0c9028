#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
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

// Hung model requests (four chats, then writing-assistant calls) do not take the workers of the
// other commands and services (WebDAV, the snapshot files): what each may hold is bounded, the rest waits its turn.
TEST(NetworkRunner, HungRequestsOfOneKindLeaveTheOthersWorkers) {
  NetworkRunner runner;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> chats_started{0};
  std::atomic<int> chats_done{0};
  auto hung_chat = [&] {
    ++chats_started;
    released.wait();
    ++chats_done;
  };
  for (int i = 0; i < 4; ++i) runner.spawn("send_ai_message", hung_chat);
  std::vector<std::future<void>> others;
  auto answered = [&](std::string_view command) {
    auto done = std::make_shared<std::promise<void>>();
    others.push_back(done->get_future());
    runner.spawn(command, [done] { done->set_value(); });
  };
  answered("ai_write_assist");
  answered("sync_webdav_test");
  for (auto& f : others) EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  others.clear();
  // Two more hung writing-assistant calls fill the model service's share; WebDAV and the snapshot
  // files still go on.
  for (int i = 0; i < 2; ++i) runner.spawn("ai_write_assist", hung_chat);
  answered("sync_webdav_preview");
  answered("sync_webdav_list_snapshots");
  answered("sync_export_to_file");
  answered("sync_import_from_file");
  for (auto& f : others) EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_LE(chats_started.load(), static_cast<int>(NetworkRunner::kPerService));
  release.set_value();
  runner.wait_idle();
  EXPECT_EQ(chats_done.load(), 6);  // the waiting ones ran once others ended
}

}  // namespace
}  // namespace lorewell
