/*
 * Runs queued tasks on one worker thread, which takes one task from the lane at the front of
 * turns_ and sends that lane to the back if it has more. A lane stands in turns_ exactly once
 * while its queue in lanes_ is not empty; mutex_ guards both. Tasks run outside the lock, so they
 * may call spawn.
 */
#include "util/fair_executor.hpp"

#include "util/log.hpp"

namespace lorewell {

FairExecutor::FairExecutor() : worker_([this] { work(); }) {}

FairExecutor::~FairExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void FairExecutor::spawn(std::uint64_t lane, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    auto& queue = lanes_[lane];
    if (queue.empty()) turns_.push_back(lane);
    queue.push_back(std::move(task));
  }
  cv_.notify_one();
}

void FairExecutor::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [&] { return turns_.empty() && !busy_; });
}

void FairExecutor::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !turns_.empty(); });
      // Stopping ends the loop only when no lane is left.
      if (turns_.empty()) return;
      std::uint64_t lane = turns_.front();
      turns_.pop_front();
      auto it = lanes_.find(lane);
      task = std::move(it->second.front());
      it->second.pop_front();
      // The lane goes to the back of the line with what it has left.
      if (it->second.empty()) lanes_.erase(it);
      else turns_.push_back(lane);
      // Set under the lock that took the task, or wait_idle could miss it.
      busy_ = true;
    }
    try {
      task();
    } catch (const std::exception& ex) {
      log::error("lorewell_lib", "后台任务失败: {}", ex.what());
    }
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    idle_cv_.notify_all();
  }
}

}  // namespace lorewell
