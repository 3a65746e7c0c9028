// A fixed pool of worker threads running detached tasks in arrival order (the asynchronous
// runtime of the network commands and one-off jobs). Thread-safe; the destructor finishes the
// queued tasks and joins the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app.hpp"

namespace lorewell {

class ThreadPool : public TaskRunner {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> task) override;
  // Blocks until every task queued so far has finished.
  void wait_idle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  unsigned busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lorewell
