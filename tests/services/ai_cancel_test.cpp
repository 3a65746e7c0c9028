// The cancel signal and the registry of running AI requests: raising, closing, waking, and a
// request that ends removing its own handle only.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "services/ai_cancel.hpp"

namespace lorewell::services::ai {
namespace {

using namespace std::chrono_literals;

// changed() reports a raise once and is then used up, while raised() keeps answering true. The two
// signals come before the first look, so they count as one change.
TEST(AiCancelSignal, RaiseIsSeenOnceAndStays) {
  auto [handle, receiver] = new_cancel_handle();
  EXPECT_FALSE(receiver.changed());
  EXPECT_FALSE(receiver.raised());
  handle.signal();
  handle.signal();  // two cancels act like one
  EXPECT_TRUE(receiver.changed());
  EXPECT_TRUE(receiver.raised());
  EXPECT_FALSE(receiver.changed());
  EXPECT_TRUE(receiver.raised());
}

TEST(AiCancelSignal, ClosesWithTheLastSender) {
  auto [handle, receiver] = new_cancel_handle();
  int wakes = 0;
  receiver.set_waker([&] { ++wakes; });
  // A second sender for the same signal. Dropping the first must neither close the signal nor run
  // the waker; only the reset of this copy does both, and the waker runs once.
  std::optional<CancelHandle> copy(handle);
  drop_cancel_sender(std::move(handle));
  EXPECT_FALSE(receiver.closed());
  EXPECT_EQ(wakes, 0);
  copy.reset();
  EXPECT_TRUE(receiver.closed());
  EXPECT_EQ(wakes, 1);
  // A closed signal completes every wait, without a cancel.
  EXPECT_TRUE(receiver.changed());
  EXPECT_TRUE(receiver.changed());
  EXPECT_FALSE(receiver.raised());
}

TEST(AiCancelSignal, WakerRunsOnRaiseUntilCleared) {
  auto [handle, receiver] = new_cancel_handle();
  int wakes = 0;
  receiver.set_waker([&] { ++wakes; });
  handle.signal();
  EXPECT_EQ(wakes, 1);
  // The waker is gone, so the second signal leaves the count at 1.
  receiver.clear_waker();
  handle.signal();
  EXPECT_EQ(wakes, 1);
}

TEST(AiCancelSignal, RaiseWithoutReceiverDoesNothing) {
  std::optional<CancelHandle> handle;
  {
    // Both bindings die at the end of the block. The copy kept in the outer optional is then the
    // only sender, and the receiver no longer exists.
    auto [h, r] = new_cancel_handle();
    handle.emplace(h);
  }
  handle->signal();  // no receiver left: nothing to wake, no crash
  SUCCEED();
}

TEST(AiCancelRegistry, MapOperations) {
  CancelMap map;
  EXPECT_EQ(find_cancel_handle(map, 1), nullptr);
  auto [a, ra] = new_cancel_handle();
  auto [b, rb] = new_cancel_handle();
  EXPECT_FALSE(insert_cancel_handle(map, 7, a));
  // Inserting under a key in use replaces the handle and returns the displaced one. For a free
  // key, as in the first insert, the result is empty.
  auto previous = insert_cancel_handle(map, 7, b);
  ASSERT_TRUE(previous);
  EXPECT_TRUE(previous->same_as(a));
  ASSERT_NE(find_cancel_handle(map, 7), nullptr);
  EXPECT_TRUE(find_cancel_handle(map, 7)->same_as(b));
  // The older request may not take the newer one's handle away.
  EXPECT_FALSE(remove_cancel_handle(map, 7, a));
  EXPECT_NE(find_cancel_handle(map, 7), nullptr);
  EXPECT_TRUE(remove_cancel_handle(map, 7, b));
  EXPECT_TRUE(map.empty());
}

TEST(AiCancelRegistry, CancelReachesOnlyItsKey) {
  AiRequests requests;
  std::promise<void> registered_chat, registered_write;
  // Starts one request on its own thread and yields true only if it ended well and saw a cancel.
  // The key is copied because the parameter is gone once this lambda returns; the promise belongs
  // to the test and outlives the futures.
  auto run = [&](std::int64_t key, std::promise<void>& registered) {
    return std::async(std::launch::async, [&, key]() -> bool {
      bool cancelled = false;
      auto outcome = run_cancellable(requests, key, [&](CancelReceiver& rx) -> Result<void> {
        registered.set_value();
        // Polls for at least 200 times 5 ms, one second, unless raised. The chat request is not
        // cancelled and ends by running out this loop, so a wrong result cannot hang the test.
        for (int i = 0; i < 200 && !rx.raised(); ++i) std::this_thread::sleep_for(5ms);
        cancelled = rx.raised();
        return {};
      });
      return outcome && cancelled;
    });
  };
  auto chat = run(5, registered_chat);
  auto write = run(kWriteAssistKey, registered_write);
  // Both services must be running before the cancel, since a cancel for a key that is not
  // registered yet succeeds without reaching anyone.
  registered_chat.get_future().wait();
  registered_write.get_future().wait();
  ASSERT_TRUE(cancel_request(requests, 6));  // nothing runs there: no error
  ASSERT_TRUE(cancel_request(requests, kWriteAssistKey));
  EXPECT_TRUE(write.get());
  EXPECT_FALSE(chat.get());
  // Each request has removed its own handle on the way out, whether it was cancelled or not.
  auto map = requests.lock();
  EXPECT_TRUE((*map)->empty());
}

TEST(AiCancelRegistry, EndingRequestLeavesTheNewerOneCancellable) {
  AiRequests requests;
  // The latches force one order: the older request runs, the newer one takes over its key, the
  // older one ends, and then the cancel is sent. Without them the older request could finish
  // before the key is shared, and the test would prove nothing.
  std::latch older_running(1), newer_registered(1), older_done(1);
  auto older = std::async(std::launch::async, [&] {
    return run_cancellable(requests, kWriteAssistKey, [&](CancelReceiver&) -> Result<void> {
      older_running.count_down();
      newer_registered.wait();
      return {};
    });
  });
  older_running.wait();
  auto newer = std::async(std::launch::async, [&] {
    bool cancelled = false;
    auto r = run_cancellable(requests, kWriteAssistKey, [&](CancelReceiver& rx) -> Result<void> {
      newer_registered.count_down();
      // Holds the newer request until the older one has ended and cleaned up. The loop below then
      // allows at least two seconds for the cancel to arrive.
      older_done.wait();
      for (int i = 0; i < 400 && !rx.raised(); ++i) std::this_thread::sleep_for(5ms);
      cancelled = rx.raised();
      return {};
    });
    return r && cancelled;
  });
  newer_registered.wait();
  // Losing the key to a newer request does not make the older one fail. Its get() also ensures
  // that its cleanup is done before the cancel.
  EXPECT_TRUE(older.get());
  older_done.count_down();
  ASSERT_TRUE(cancel_request(requests, kWriteAssistKey));
  EXPECT_TRUE(newer.get());
  EXPECT_TRUE((*requests.lock())->empty());
}

TEST(AiCancelRegistry, PoisonedLockFailsBeforeAndAfterTheService) {
  AiRequests requests;
  (*requests.lock()).poison();
  // Stays false because the handle cannot be registered under a poisoned lock, and the service is
  // not called without registration.
  bool ran = false;
  auto r = run_cancellable(requests, 1, [&](CancelReceiver&) -> Result<void> {
    ran = true;
    return {};
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(r.error().text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(cancel_request(requests, 1).error().text(), "poisoned lock: another task failed inside");

  AiRequests later;
  // Here registration succeeds and the lock is poisoned from inside the service, so the removal
  // afterwards fails. The lock error then replaces the error that the service returned.
  auto r2 = run_cancellable(later, 1, [&](CancelReceiver&) -> Result<void> {
    (*later.lock()).poison();
    return std::unexpected(AppError::custom("service outcome"));
  });
  EXPECT_EQ(r2.error().text(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace lorewell::services::ai
