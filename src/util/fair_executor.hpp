// One worker thread that runs the tasks of several lanes (the page sessions): each lane's tasks in
// the order they came, the lanes in turn, one task at a time, so that a lane with a long queue
// cannot hold back the others. Thread-safe; the destructor finishes the queued tasks and joins the
// worker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace lorewell {

class FairExecutor {
 public:
  FairExecutor();
  ~FairExecutor();
  FairExecutor(const FairExecutor&) = delete;
  FairExecutor& operator=(const FairExecutor&) = delete;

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
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace lorewell
