/*
 * Runs posted tasks on one worker thread, which sleeps on a condition variable until a task or the
 * stop flag arrives.
 */
#include "shell/core/serial_executor.hpp"

#include <exception>

#include "util/log.hpp"

namespace lorewell::shell {

SerialExecutor::SerialExecutor() : thread_([this] { work(); }) {}

SerialExecutor::~SerialExecutor() { stop(); }

void SerialExecutor::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void SerialExecutor::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_one();
  // A task that calls stop() runs on this very thread, which cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialExecutor::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // An empty queue after the wait means stopping, so tasks queued earlier still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& ex) {
      log::error("lorewell_lib::shell", "命令执行失败: {}", ex.what());
    }
  }
}

}  // namespace lorewell::shell
