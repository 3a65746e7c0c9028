// A fixed pool of worker threads running detached tasks (the asynchronous runtime of the network
// commands and one-off jobs, and the command executor). Tasks are queued in lanes: the workers
// take the lanes that have tasks in turn, each lane's tasks in the order they came, so that one
// lane with a long queue cannot hold back the others; tasks without a lane share lane 0 and start
// in arrival order. Thread-safe; the destructor finishes the queued tasks and joins the workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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

  void spawn(std::function<void()> task) override { spawn(0, std::move(task)); }
  void spawn(std::uint64_t lane, std::function<void()> task);
  // Blocks until every task queued so far has finished.
  void wait_idle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::map<std::uint64_t, std::deque<std::function<void()>>> lanes_;
  std::deque<std::uint64_t> turns_;  // the lanes with queued tasks, next first
  unsigned busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lorewell
