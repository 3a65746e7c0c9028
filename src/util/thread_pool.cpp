#include "util/thread_pool.hpp"

#include "util/log.hpp"

namespace lorewell {

ThreadPool::ThreadPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::spawn(std::uint64_t lane, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    auto& queue = lanes_[lane];
    if (queue.empty()) turns_.push_back(lane);
    queue.push_back(std::move(task));
  }
  cv_.notify_one();
}

void ThreadPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [&] { return turns_.empty() && busy_ == 0; });
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !turns_.empty(); });
      if (turns_.empty()) return;
      std::uint64_t lane = turns_.front();
      turns_.pop_front();
      auto it = lanes_.find(lane);
      task = std::move(it->second.front());
      it->second.pop_front();
      // The lane goes to the back of the line with what it has left.
      if (it->second.empty()) lanes_.erase(it);
      else turns_.push_back(lane);
      ++busy_;
    }
    try {
      task();
    } catch (const std::exception& ex) {
      // A failed task ends alone; the pool goes on.
      log::error("lorewell_lib", "后台任务失败: {}", ex.what());
    }
    // What the task holds goes before it counts as finished: a waiter may then drop the last
    // reference to the pool, which must not be destroyed on its own worker.
    task = nullptr;
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    idle_cv_.notify_all();
  }
}

}  // namespace lorewell
