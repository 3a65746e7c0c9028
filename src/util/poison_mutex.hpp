// A mutex that owns its value and is poisoned when a holder fails while holding it: a guard
// destroyed during exception unwinding marks the mutex poisoned, and every later lock() fails
// with the poisoned-lock error. Thread-safe; the value is reachable only through a guard.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

#include "error.hpp"

namespace lorewell {

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_.store(true);
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // Marks the mutex poisoned, as a failure inside the guard would.
    void poison() { owner_->poisoned_.store(true); }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner) : owner_(owner), lock_(owner->mutex_), unwinding_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the mutex is free; fails with Custom "poisoned lock: another task failed inside".
  std::expected<Guard, AppError> lock() {
    Guard guard(this);
    if (poisoned_.load()) return std::unexpected(AppError::poisoned());
    return guard;
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace lorewell
