// A hold that lasts until it is released or its deadline passes, whichever comes first, so that
// a holder that goes away without releasing holds back its waiters only until then. Holding again
// replaces the deadline. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace lorewell {

class DeadlineHold {
 public:
  using Clock = std::chrono::steady_clock;

  void hold_until(Clock::time_point until) {
    {
      std::lock_guard lock(mutex_);
      until_ = until;
    }
    cv_.notify_all();
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      until_.reset();
    }
    cv_.notify_all();
  }

  bool held() {
    std::lock_guard lock(mutex_);
    return until_ && Clock::now() < *until_;
  }

  // Returns once the hold is released or renewed, its deadline has passed or a stop is
  // requested; at once when nothing is held.
  void wait_change(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!until_ || Clock::now() >= *until_) return;
    const Clock::time_point deadline = *until_;
    cv_.wait_until(lock, stop, deadline, [&] { return until_ != deadline; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::optional<Clock::time_point> until_;
};

}  // namespace lorewell
