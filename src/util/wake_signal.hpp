// A wake-up signal that keeps at most one pending wake-up: notify() wakes a waiter, or, when
// nobody waits, is stored so that the next wait returns at once; repeated notifications before
// that wait count once. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace lorewell {

class WakeSignal {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    cv_.notify_one();
  }

  // Waits for a wake-up, the timeout or a stop request; true when woken by notify().
  template <class Rep, class Period>
  bool wait_for(std::stop_token stop, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    bool woken = cv_.wait_for(lock, stop, timeout, [&] { return pending_; });
    if (woken) pending_ = false;
    return woken;
  }

  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    bool woken = cv_.wait(lock, stop, [&] { return pending_; });
    if (woken) pending_ = false;
    return woken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

}  // namespace lorewell
