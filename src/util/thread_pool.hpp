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
#include <string>
#include <string_view>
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

// Workers of their own for the commands that may run long (the network commands, and the snapshot
// export and import of files, so that other commands answer meanwhile), shared out so that hung
// services cannot take them all: at most `per_command` tasks of one command and `per_service` of
// one service (AI, WebDAV, files) run at once; the rest wait, in the order they came, for one of
// their own kind to end. There are as many threads as the services may use together, so a task
// let in always has one.
class NetworkRunner {
 public:
  static constexpr unsigned kPerCommand = 3;
  static constexpr unsigned kPerService = 5;
  static constexpr unsigned kServices = 3;

  NetworkRunner() : pool_(kServices * kPerService) {}
  NetworkRunner(const NetworkRunner&) = delete;
  NetworkRunner& operator=(const NetworkRunner&) = delete;

  void spawn(std::string_view command, std::function<void()> task);
  // Blocks until every task let in or waiting so far has finished.
  void wait_idle();
  // The service a command belongs to.
  static std::string_view service_of(std::string_view command);

 private:
  struct Waiting {
    std::string command;
    std::function<void()> task;
  };
  bool has_room(std::string_view command) const;
  // With the lock held.
  void start(std::string command, std::function<void()> task);
  void finished(const std::string& command);

  std::mutex mutex_;
  std::condition_variable idle_cv_;
  std::map<std::string, unsigned, std::less<>> running_;  // by command and by service
  std::deque<Waiting> waiting_;
  unsigned busy_ = 0;
  ThreadPool pool_;  // last: its workers end before the counts go
};

}  // namespace lorewell
