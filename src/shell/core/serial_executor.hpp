// One thread that runs tasks strictly in the order posted: the command executor of the program's
// own in-place commands, off the main loop so the window stays responsive and events emitted by a
// long command reach the page while it runs. Thread-safe; the destructor finishes the queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lorewell::shell {

class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void post(std::function<void()> task);
  // Runs the queued tasks, then ends the thread; later posts are dropped.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lorewell::shell
