// The cancel signal of one running request: a watched flag with sending sides (`CancelHandle`,
// copyable, each copy one sender) and one receiving side (`CancelReceiver`, move-only, owned by
// the request). The flag starts false and, once raised, stays true. Dropping the last sender
// closes the signal. The receiver can install a waker that is called on every change, so that a
// request blocked in a poll wakes at once instead of polling the flag. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace lorewell {

namespace cancel_detail {
struct Shared {
  mutable std::mutex mutex;
  bool value = false;
  std::uint64_t version = 0;
  bool closed = false;
  int senders = 0;
  int receivers = 0;
  // Called with `mutex` held; must not block.
  std::function<void()> waker;

  void wake() {
    if (waker) waker();
  }
};
}  // namespace cancel_detail

class CancelReceiver;

class CancelHandle {
 public:
  CancelHandle(const CancelHandle& other) : shared_(other.shared_) { add_sender(); }
  CancelHandle(CancelHandle&& other) noexcept : shared_(std::move(other.shared_)) {}
  CancelHandle& operator=(CancelHandle other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~CancelHandle() { release(); }

  // Raises the signal: value true, a new version, the receiver woken. Nothing happens when no
  // receiver is alive.
  void signal() const {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (shared_->receivers == 0) return;
    shared_->value = true;
    ++shared_->version;
    shared_->wake();
  }

  bool same_as(const CancelHandle& other) const { return shared_ && shared_ == other.shared_; }

 private:
  friend std::pair<CancelHandle, CancelReceiver> new_cancel_handle();
  explicit CancelHandle(std::shared_ptr<cancel_detail::Shared> shared) : shared_(std::move(shared)) { add_sender(); }

  void add_sender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void release() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) {
      shared_->closed = true;
      shared_->wake();
    }
  }

  std::shared_ptr<cancel_detail::Shared> shared_;
};

class CancelReceiver {
 public:
  CancelReceiver(CancelReceiver&& other) noexcept : shared_(std::move(other.shared_)), seen_(other.seen_) {}
  CancelReceiver& operator=(CancelReceiver&&) = delete;
  CancelReceiver(const CancelReceiver&) = delete;
  CancelReceiver& operator=(const CancelReceiver&) = delete;
  ~CancelReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    --shared_->receivers;
    shared_->waker = nullptr;
  }

  // The current value: true once a cancel was requested.
  bool raised() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }
  bool closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
  }
  // Whether a wait would complete now: the version moved since the last call, or the signal is
  // closed. Remembers the version.
  bool changed() {
    std::lock_guard lock(shared_->mutex);
    bool moved = shared_->version != seen_;
    seen_ = shared_->version;
    return moved || shared_->closed;
  }

  // Installs the function called on every raise and on closing, under the signal's lock: it must
  // be quick and must not touch the signal. Replaces an earlier waker.
  void set_waker(std::function<void()> wake) {
    std::lock_guard lock(shared_->mutex);
    shared_->waker = std::move(wake);
  }
  // After this returns the waker is never called again.
  void clear_waker() { set_waker(nullptr); }

 private:
  friend std::pair<CancelHandle, CancelReceiver> new_cancel_handle();
  explicit CancelReceiver(std::shared_ptr<cancel_detail::Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
    seen_ = shared_->version;
  }

  std::shared_ptr<cancel_detail::Shared> shared_;
  std::uint64_t seen_ = 0;
};

// A fresh signal: value false, one sender, one receiver that has seen the creation version.
inline std::pair<CancelHandle, CancelReceiver> new_cancel_handle() {
  auto shared = std::make_shared<cancel_detail::Shared>();
  return {CancelHandle(shared), CancelReceiver(shared)};
}

}  // namespace lorewell
