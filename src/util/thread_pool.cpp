/*
 * Runs tasks on worker threads that take lanes in turn, and on top of that limits how many long
 * commands run at once. A task enters through spawn, is taken under the lock by a worker's loop
 * and runs with the lock free. The runner counts by command name and by service in one map; a task
 * without room waits until finished(), called on the worker that ran another, starts it. Each
 * class has its own mutex; the runner may hold its own while it takes the pool's, but not the
 * reverse.
 */
#include "util/thread_pool.hpp"

#include "util/log.hpp"

namespace lorewell {

void AppHandle::spawn_network(std::string_view command, std::function<void()> task) const {
  if (services_->network) services_->network->spawn(command, std::move(task));
  else spawn(std::move(task));
}

ThreadPool::ThreadPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // A worker returns only once no lane has tasks, so joining also runs what is still queued.
  for (auto& t : workers_) t.join();
}

void ThreadPool::spawn(std::uint64_t lane, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    auto& queue = lanes_[lane];
    // A lane stands in turns_ once, and only while it has tasks: with A, A, B queued the order is
    // A, B, A.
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
      // Counted under the lock that took the task, or wait_idle() could see no turns and nobody
      // busy while it runs.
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

std::string_view NetworkRunner::service_of(std::string_view command) {
  if (command.starts_with("sync_webdav")) return "webdav";
  if (command == "sync_export_to_file" || command == "sync_import_from_file") return "files";
  return "ai";
}

bool NetworkRunner::has_room(std::string_view command) const {
  auto count = [&](std::string_view key) {
    auto it = running_.find(key);
    return it == running_.end() ? 0u : it->second;
  };
  return count(command) < kPerCommand && count(service_of(command)) < kPerService;
}

void NetworkRunner::start(std::string command, std::function<void()> task) {
  ++running_[command];
  ++running_[std::string(service_of(command))];
  ++busy_;
  pool_.spawn([this, command = std::move(command), task = std::move(task)]() mutable {
    // The destructor gives the room back even when the task throws.
    struct Done {
      NetworkRunner* self;
      const std::string& command;
      ~Done() { self->finished(command); }
    } done{this, command};
    task();
    task = nullptr;
  });
}

void NetworkRunner::spawn(std::string_view command, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (has_room(command)) start(std::string(command), std::move(task));
  else waiting_.push_back({std::string(command), std::move(task)});
}

void NetworkRunner::finished(const std::string& command) {
  {
    std::lock_guard lock(mutex_);
    --running_[command];
    --running_[std::string(service_of(command))];
    --busy_;
    // The first waiting task whose kind has room now goes.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      // A full command is passed over, so it does not hold up later ones of another kind.
      if (!has_room(it->command)) continue;
      Waiting next = std::move(*it);
      waiting_.erase(it);
      start(std::move(next.command), std::move(next.task));
      break;
    }
  }
  idle_cv_.notify_all();
}

void NetworkRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [&] { return busy_ == 0 && waiting_.empty(); });
}

}  // namespace lorewell
