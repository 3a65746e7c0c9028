// AppState: the one application state, created by the setup routine and shared by every command
// and background task for the life of the process. Every field is safe to use from any thread:
// the connection and the maps live behind poisonable mutexes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/poison_mutex.hpp"
#include "util/sqlite.hpp"
#include "util/wake_signal.hpp"

namespace lorewell {

// The cancel signal of one running AI request: a shared watched flag, false when made.
class CancelHandle {
 public:
  CancelHandle() : shared_(std::make_shared<Shared>()) {}
  void signal() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->cancelled = true;
    }
    shared_->cv.notify_all();
  }
  bool cancelled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->cancelled;
  }
  // Waits until cancelled or the timeout passes; true when cancelled.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->cv.wait_for(lock, timeout, [&] { return shared_->cancelled; });
  }
  bool same_as(const CancelHandle& other) const { return shared_ == other.shared_; }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
  };
  std::shared_ptr<Shared> shared_;
};

struct AppState {
  AppState(sqlite::Connection conn, std::filesystem::path dir)
      : db(std::move(conn)), data_dir(std::move(dir)) {}

  PoisonMutex<sqlite::Connection> db;
  std::filesystem::path data_dir;
  PoisonMutex<std::map<std::int64_t, CancelHandle>> ai_requests;
  WakeSignal sync_reload;
  PoisonMutex<std::optional<std::string>> pending_md_path;
  // Held for the whole of one export, import, push or pull, so that no two of them read and
  // write the library's files at once.
  std::mutex sync_run;
};

using DbGuard = PoisonMutex<sqlite::Connection>::Guard;

}  // namespace lorewell
